// The framework log: one line per call, to standard error and to the daily
// file logs/KorvexSvr-YYYY-MM-DD.log beside the executable, UTF-8,
// "YYYY-MM-DD hh:mm:ss.mmm [level] text". Lines are buffered and written in
// order by flush(), which a working thread calls when it runs out of work,
// by the log itself at least every 100 ms, at once after an error line, and
// when the process ends.
// Thread safe.
//
// Text arguments of a line are written with their control characters (C0
// but tab, DEL, C1) and the Unicode line and paragraph separators escaped
// ("\n", "\r", "\x01", "\u2028"): text from a request can neither end a line
// early nor pass for a line of its own. The format's own text stays as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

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
  // The daily files are <fileName>-YYYY-MM-DD.log.
  std::string fileName = "KorvexSvr";
};

class Log {
 public:
  template <class... Args>
  static void message(const wchar_t* fmtText, const Args&... args) {
    log(LogLevel::Message, fmtText, args...);
  }
  template <class... Args>
  static void warning(const wchar_t* fmtText, const Args&... args) {
    log(LogLevel::Warning, fmtText, args...);
  }
  template <class... Args>
  static void error(const wchar_t* fmtText, const Args&... args) {
    log(LogLevel::Error, fmtText, args...);
  }

  // Marks an outcome (false after a logged query failure, the listen
  // result at start). Kept as counters for monitoring and tests.
  static void whistle(bool outcome);
  static long whistleFalseCount();
  // Writes of the daily file that failed since the process started.
  static long writeFailureCount();

  // Folder of the daily files; empty (the default) writes to standard error only.
  static void setFolder(const std::string& folder);
  static void configure(const LogSettings& settings);
  // Removes the daily files <fileName>-YYYY-MM-DD.log of the folder older
  // than keepDays days before today (0: none); the number removed.
  static int removeOldFiles(const std::string& folder, int keepDays, const std::string& today,
                            const std::string& fileName = "KorvexSvr");
  // Extra receiver of every line (tests); empty to remove.
  static void setSink(std::function<void(LogLevel, const String&)> sink);

  static void write(LogLevel level, String text);
  // While one lives on a thread, that thread's lines are held and written
  // together when it ends, each with the time it was logged at: the lines of
  // one request stay one block when requests are answered side by side.
  // Blocks nest; the outermost writes.
  class BlockScope {
   public:
    BlockScope();
    ~BlockScope();
    BlockScope(const BlockScope&) = delete;
    BlockScope& operator=(const BlockScope&) = delete;
  };
  // Writes the buffered lines now.
  static void flush();

  // text as a line quotes it: escaped as above.
  static String printable(std::wstring_view text);
  // text cut after maxChars characters, with its whole length noted; as it is when not longer.
  static String shortened(const String& text, size_t maxChars = kMaxQuotedText);
  // The longest text (a statement, a client's message) a line quotes whole.
  static constexpr size_t kMaxQuotedText = 4096;

 private:
  // The line is formatted into storage the thread keeps (a held line of its
  // block, or its scratch line), then written or held: no allocation once
  // that storage has grown. Texts that need no escape go in as they are.
  template <class... Args>
  static void log(LogLevel level, const wchar_t* fmtText, const Args&... args) {
    String& line = lineStorage();
    if ((needsNoEscape(args) && ...)) wformatTo(line, fmtText, args...);
    else wformatTo(line, fmtText, quoted(args)...);
    commitLine(level);
  }
  // The storage of the thread's next line; commitLine writes or holds it.
  static String& lineStorage();
  static void commitLine(LogLevel level);
  static bool isPrintable(std::wstring_view text);
  template <class T>
  static bool needsNoEscape(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::wstring_view>)
      return isPrintable(std::wstring_view(value));
    else
      return true;
  }
  // A text argument escaped; any other argument as it is.
  template <class T>
  static decltype(auto) quoted(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::wstring_view>)
      return printable(std::wstring_view(value));
    else
      return (value);
  }
};

}  // namespace zelk
