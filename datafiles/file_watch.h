// Changes to one file, seen through inotify without a file-system call:
// its folder is watched for the name (created, deleted, renamed over,
// written) and the file itself for writes through any of its links. Asking
// reads the queued events without waiting, so a change made before the
// question is always seen. Used by one thread at a time.
#pragma once

#include <string>

class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts (or moves) the watch to path and to the file now at it; false
  // when inotify cannot watch it (no inotify, a symbolic link, no folder):
  // the caller then looks at the file itself.
  bool watch(const std::string& path);
  // True when the file may have changed since the last watch(); once true,
  // it stays so until the next watch().
  bool changed();
  void stop();

 private:
  int m_fd = -1;
  int m_folderWatch = -1;
  int m_fileWatch = -1;
  bool m_bChanged = false;
  std::string m_path, m_name;
};
