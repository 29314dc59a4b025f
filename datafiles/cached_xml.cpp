#include "datafiles/cached_xml.h"

#include <ctime>

namespace {
// A file changed at least this long before it was parsed cannot change
// again without moving its modification or change time.
constexpr time_t kSettledSeconds = 1;

bool before(const timespec& t, const timespec& limit) {
  return t.tv_sec < limit.tv_sec || (t.tv_sec == limit.tv_sec && t.tv_nsec < limit.tv_nsec);
}
}  // namespace

bool CachedXmlFile::Stamp::operator==(const Stamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
         changed.tv_nsec == o.changed.tv_nsec;
}

std::optional<CachedXmlFile::Stamp> CachedXmlFile::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool CachedXmlFile::Unchanged() { return m_bWatched && !m_path.empty() && !m_watch.changed(); }

int CachedXmlFile::Load(const zelk::String& path) {
  if (path == m_path && Unchanged()) return 1;
  const std::string narrow = zelk::StringHelper::wideToUtf8(path);
  // Armed before the look and the parse: a change during them shows at the next use.
  const bool watched = m_watch.watch(narrow);
  const std::optional<Stamp> stamp = stampOf(narrow);
  if (!watched && stamp && m_stamp && *stamp == *m_stamp && path == m_path) return 1;
  const timespec now = m_clock();
  Forget();
  if (!m_file.Load(path)) return 0;
  m_path = path;
  m_bWatched = watched;
  timespec settled = now;
  settled.tv_sec -= kSettledSeconds;
  if (stamp && before(stamp->modified, settled) && before(stamp->changed, settled)) m_stamp = stamp;
  return 1;
}

timespec CachedXmlFile::realTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void CachedXmlFile::Forget() {
  m_bWatched = false;
  m_file.Close();
  m_path.clear();
  m_stamp.reset();
}
