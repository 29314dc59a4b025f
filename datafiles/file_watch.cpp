/*
 * Tracks one path with two inotify watches on a single non-blocking descriptor, one on its folder
 * and one on the inode now at the path. watch() arms both and discards older events, and changed()
 * drains the queue into a flag that holds until the next watch(). A caller has to arm before it
 * reads the file, so that a write during the read is still reported.
 */
#include "datafiles/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF |
    IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
}  // namespace

FileWatch::~FileWatch() { stop(); }

void FileWatch::stop() {
  // Closing the descriptor also drops both watches and any queued events.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = m_folderWatch = m_fileWatch = -1;
  m_bChanged = false;
  m_path.clear();
}

bool FileWatch::watch(const std::string& path) {
  struct stat st {};
  // A link's target may change where the folder's watch does not see it.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  const size_t slash = path.rfind('/');
  // "a.xml" gives ".", "/a.xml" gives "/" and "d/a.xml" gives "d".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (m_fd < 0 || path != m_path) {
    stop();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    m_folderWatch = ::inotify_add_watch(m_fd, folder.c_str(), kFolderEvents);
    if (m_folderWatch < 0) {
      stop();
      return false;
    }
    m_path = path;
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  // Events queued so far belong to what is being read now.
  char buffer[4096];
  while (::read(m_fd, buffer, sizeof buffer) > 0) {
  }
  // The file now at the path (another inode after a replacement); none when missing.
  const int fileWatch = ::inotify_add_watch(m_fd, path.c_str(), kFileEvents);
  // The same inode yields the same descriptor again, so only a watch left on a replaced or deleted
  // file is removed.
  if (m_fileWatch >= 0 && m_fileWatch != fileWatch && m_fileWatch != m_folderWatch)
    ::inotify_rm_watch(m_fd, m_fileWatch);
  m_fileWatch = fileWatch;
  m_bChanged = false;
  return true;
}

bool FileWatch::changed() {
  // With nothing armed no change can be ruled out, so the answer is yes.
  if (m_fd < 0) return true;
  if (m_bChanged) return true;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: a 16-byte header plus the padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) m_bChanged = true;                  // events were lost
      else if (e->wd == m_folderWatch) {
        // An event without a name concerns the folder itself.
        if (e->len == 0 || std::strcmp(e->name, m_name.c_str()) == 0) m_bChanged = true;
        if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) m_path.clear();  // the folder went: watch anew
      } else if (e->wd == m_fileWatch) {
        m_bChanged = true;
      }
    }
  }
  return m_bChanged;
}
