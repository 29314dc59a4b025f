// A data file kept parsed between requests and parsed again only when it
// changed, so an edited or replaced file is answered from at once, as when
// it was read for every request. Where inotify watches the file (see
// FileWatch) a use costs no file-system call: the watch's queued events
// say whether it changed. Elsewhere (no inotify, a symbolic link) every use
// looks at the file with stat (device, inode, size, modification and change
// times); a file changed less than a second before it was parsed is then
// parsed again at every use until it is older: the file system's clock is
// coarse, and a second edit within one tick of it could otherwise leave
// every stat field alike. Not thread safe: one thread at a time.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>

#include "datafiles/file_watch.h"
#include "framework/ombrin_xml.h"
#include "framework/zelk_string.h"

class CachedXmlFile {
 public:
  // The wall clock a parse is stamped with (CLOCK_REALTIME, the file system's
  // clock); a test passes its own to age a file without waiting.
  using Clock = std::function<timespec()>;
  static timespec realTime();
  explicit CachedXmlFile(Clock clock = realTime) : m_clock(std::move(clock)) {}

  // The file at path, parsed; non-zero on success, as Ombrin::FXmlFile::Load.
  // A failed load keeps nothing, and file().LastError() says why.
  int Load(const zelk::String& path);
  // True when the document of the last Load is still the file's, known
  // without a file-system call (the watch saw no change).
  bool Unchanged();
  // The path of the parsed document; empty when none.
  const zelk::String& path() const { return m_path; }
  // The parsed document of the last successful Load (for reading only).
  const Ombrin::FXmlFile& file() const { return m_file; }
  // Forgets the document: the next Load parses again.
  void Forget();

 private:
  struct Stamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
    bool operator==(const Stamp& o) const;
  };
  static std::optional<Stamp> stampOf(const std::string& path);

  Clock m_clock;
  FileWatch m_watch;
  bool m_bWatched = false;       // the parsed document was read after the watch began
  Ombrin::FXmlFile m_file;
  zelk::String m_path;           // of the parsed document; empty when none
  std::optional<Stamp> m_stamp;  // of the file when it was parsed; none: parse at the next use
};
