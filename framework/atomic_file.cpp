/*
 * Both functions start from targetOf, so the cleanup looks for exactly the names that a replace
 * creates. A replace carries one temporary file through write, mode, flush, close and rename, and
 * the first step that fails decides the error text. Nothing is kept between calls.
 */
#include "framework/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zelk {

namespace {
// Where a replace of path writes: the folder and name of the file a link
// names (a link stays a link), and the prefix of its temporary files there.
struct Target {
  std::string file, folder, temporaryPrefix;
};

// realpath fails for a file that does not exist yet, and path then stands as given. A new "a.conf"
// gets folder "." and prefix ".a.conf.tmp".
Target targetOf(const std::string& path) {
  Target t{path, {}, {}};
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    t.file = real;
    ::free(real);
  }
  const size_t slash = t.file.rfind('/');
  t.folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : t.file.substr(0, slash));
  const std::string base = slash == std::string::npos ? t.file : t.file.substr(slash + 1);
  t.temporaryPrefix = "." + base + ".tmp";
  return t;
}

constexpr const char* kTemporarySuffix = "XXXXXX";  // mkstemp's six characters

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than asked, so each round continues from done.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

bool replaceFileAtomically(const std::string& path, const std::string& data, std::string& failure) {
  const Target where = targetOf(path);
  const std::string& target = where.file;
  const std::string& folder = where.folder;
  const std::string tmpl = folder + "/" + where.temporaryPrefix + kTemporarySuffix;
  // mkstemp puts the final name into this buffer, which must therefore be writable and end in a
  // null.
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    failure = "cannot create a temporary file beside " + target + ": " + std::strerror(errno);
    return false;
  }
  struct stat st{};
  // mkstemp creates the file with owner-only access, so the mode has to be set explicitly.
  const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
  bool ok = writeAll(fd, data) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // Saved now because close and unlink may overwrite errno.
  int err = errno;
  if (::close(fd) != 0 && ok) { ok = false; err = errno; }
  if (ok && ::rename(tmp.data(), target.c_str()) != 0) { ok = false; err = errno; }
  if (!ok) {
    ::unlink(tmp.data());
    failure = "cannot write " + target + ": " + std::strerror(err);
    return false;
  }
  // The new content is already in place here, so a folder that cannot be opened does not fail the
  // replace.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

int removeStaleTemporaries(const std::string& path) {
  const Target where = targetOf(path);
  const size_t nameLength = where.temporaryPrefix.size() + std::strlen(kTemporarySuffix);
  int removed = 0;
  DIR* dir = ::opendir(where.folder.c_str());
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // For "a.conf" only names of 11 + 6 = 17 characters with the prefix match.
    if (name.size() != nameLength || name.compare(0, where.temporaryPrefix.size(), where.temporaryPrefix) != 0) continue;
    if (::unlink((where.folder + "/" + name).c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace zelk
