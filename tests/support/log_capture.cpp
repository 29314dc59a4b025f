/*
 * Stores each line the log hands to its sink and lets tests query the copy or wait for a text to
 * appear. The sink appends under the lock and then wakes the waiters, which count the matches
 * again. On destruction the sink is removed first, and the lines still held go to the log archive.
 */
#include "tests/support/log_capture.h"

#include "tests/support/log_archive.h"

namespace kxtest {

LogCapture::LogCapture() {
  zelk::Log::setSink([this](zelk::LogLevel level, const zelk::String& text) {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_vecLines.push_back({level, text});
    }
    m_cvAdded.notify_all();
  });
}

// The log calls its sink under its own lock, so once setSink returns no call
// into this object is still running.
LogCapture::~LogCapture() {
  zelk::Log::setSink(nullptr);
  std::string text;
  for (const LogLine& l : m_vecLines) text += zelk::StringHelper::wideToUtf8(l.text) + "\n";
  archiveLog("capture", text);
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_vecLines;
}

std::vector<zelk::String> LogCapture::texts() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<zelk::String> out;
  for (const LogLine& l : m_vecLines) out.push_back(l.text);
  return out;
}

std::vector<zelk::String> LogCapture::texts(zelk::LogLevel level) const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<zelk::String> out;
  for (const LogLine& l : m_vecLines)
    if (l.level == level) out.push_back(l.text);
  return out;
}

// The caller must hold m_lock. It is not recursive, so waitFor's condition uses this instead of
// count().
size_t LogCapture::countLocked(std::wstring_view part) const {
  size_t n = 0;
  // A line adds 1 however often it contains part.
  for (const LogLine& l : m_vecLines) n += std::wstring_view(l.text).find(part) != std::wstring_view::npos;
  return n;
}

size_t LogCapture::count(std::wstring_view part) const {
  std::lock_guard<std::mutex> g(m_lock);
  return countLocked(part);
}

bool LogCapture::waitFor(std::wstring_view part, size_t times, std::chrono::milliseconds patience) const {
  std::unique_lock<std::mutex> g(m_lock);
  // The condition is tested before the first wait, so lines logged earlier count and may end the
  // wait at once.
  return m_cvAdded.wait_for(g, patience, [&] { return countLocked(part) >= times; });
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_vecLines.clear();
}

}  // namespace kxtest
