// The framework log: one line per call, to standard error and to the daily
// file logs/KorvexSvr-YYYY-MM-DD.log beside the executable, UTF-8,
// "YYYY-MM-DD hh:mm:ss.mmm [level] text". Lines are buffered and written in
// order by flush(), which a working thread calls when it runs out of work,
// by the log itself at least every 100 ms, at once after an error line, and
// when the process ends. Thread safe.
#pragma once

#include <functional>
#include <string>

#include "framework/zelk_string.h"

namespace zelk {

enum class LogLevel { Message, Warning, Error };

struct LogSettings {
  // Daily files older than this many days are removed (checked at the first
  // line of each day); 0 keeps them all.
  int keepDays = 30;
  // Lines go to standard error as well as to the daily file. Without a daily
  // file (no folder, or it cannot be opened) they go to standard error anyway.
  bool toStderr = true;
};

class Log {
 public:
  template <class... Args>
  static void message(const wchar_t* fmtText, const Args&... args) { write(LogLevel::Message, wformat(fmtText, args...)); }
  template <class... Args>
  static void warning(const wchar_t* fmtText, const Args&... args) { write(LogLevel::Warning, wformat(fmtText, args...)); }
  template <class... Args>
  static void error(const wchar_t* fmtText, const Args&... args) { write(LogLevel::Error, wformat(fmtText, args...)); }

  // Marks an outcome (false after a logged query failure, the listen
  // result at start). Kept as counters for monitoring and tests.
  static void whistle(bool outcome);
  static long whistleFalseCount();

  // Folder of the daily files; empty (the default) writes to standard error only.
  static void setFolder(const std::string& folder);
  static void configure(const LogSettings& settings);
  // Removes the daily files of the folder older than keepDays days before
  // today (0: none); the number removed.
  static int removeOldFiles(const std::string& folder, int keepDays, const std::string& today);
  // Extra receiver of every line (tests); empty to remove.
  static void setSink(std::function<void(LogLevel, const String&)> sink);

  static void write(LogLevel level, const String& text);
  // Writes the buffered lines now.
  static void flush();
};

}  // namespace zelk
