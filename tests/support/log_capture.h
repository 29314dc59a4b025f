// Every framework log line written while the object exists, for tests that
// check what was logged. Only one capture may exist at a time: the log has
// a single sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "framework/zelk_log.h"

namespace kxtest {

struct LogLine {
  zelk::LogLevel level;
  zelk::String text;
};

// Lines arrive from any thread that logs (the network thread too); every
// method is thread safe.
class LogCapture {
 public:
  // Installs itself as the log's sink.
  LogCapture();
  // Removes the sink; no line reaches the capture after this returns.
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy of the lines so far, in the order written.
  std::vector<LogLine> lines() const;
  // The texts of every line, in order.
  std::vector<zelk::String> texts() const;
  // The texts of the lines of one level, in order.
  std::vector<zelk::String> texts(zelk::LogLevel level) const;
  // texts(Error) and texts(Warning).
  std::vector<zelk::String> errors() const { return texts(zelk::LogLevel::Error); }
  std::vector<zelk::String> warnings() const { return texts(zelk::LogLevel::Warning); }
  // How many lines (any level) contain part.
  size_t count(std::wstring_view part) const;
  // Whether some line contains part.
  bool contains(std::wstring_view part) const { return count(part) > 0; }
  // Waits until at least times lines contain part; false when patience runs out first.
  bool waitFor(std::wstring_view part, size_t times = 1,
               std::chrono::milliseconds patience = std::chrono::seconds(20)) const;
  // Forgets the lines so far.
  void clear();

 private:
  size_t countLocked(std::wstring_view part) const;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_cvAdded;  // signalled on every new line
  std::vector<LogLine> m_vecLines;            // guarded by m_lock; written by whichever thread logs
};

}  // namespace kxtest
