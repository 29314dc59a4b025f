#include "framework/zelk_log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace zelk {

namespace {

// The name of the daily files before their date (LogSettings::fileName); guarded by g_lock.
std::string g_fileName = "KorvexSvr";

// Counts every failed write of the daily file (for the metrics).
std::atomic<long> g_writeFailures{0};

// Writes all of p to fd unless the descriptor fails; error (when given)
// gets the errno of the failure, 0 when all was written.
void writeAll(int fd, const char* p, size_t left, int* error = nullptr) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (error) *error = n < 0 ? errno : EIO;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (error) *error = 0;
}

// The daily file logs/<fileName>-YYYY-MM-DD.log, rolled over at local
// midnight, created 0640 (it names accounts and peers). Lines wait in
// memory for the next flush and leave in one write. A write that fails
// (a full disk, say) is said once on standard error; the file is closed
// and opened again at the next flush, so writing resumes by itself once it
// can, and the first line that reaches the file then says how many lines
// it misses and why. Lines that miss the file go to standard error when
// they are not written there anyway, so a service's journal keeps them.
class DayFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  DayFileSink(std::string folder, bool toStderrOnFailure)
      : m_strFolder(std::move(folder)), m_bStderrOnFailure(toStderrOnFailure) {}
  ~DayFileSink() override {
    flush_();
    closeFile();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::time_t secs = std::chrono::system_clock::to_time_t(msg.time);
    if (secs < m_dayStart || secs >= m_dayEnd) {
      flush_();  // the lines of the day before go to its own file
      closeFile();
      enterDay(secs);
    }
    m_pending.append(msg.payload.begin(), msg.payload.end());  // the line as formatted once for every sink
    ++m_uPendingLines;
  }

  void flush_() override {
    if (m_pending.size() == 0) return;
    int error = 0;
    if (m_iFd < 0) {
      m_iFd = ::open(m_strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
      if (m_iFd < 0) error = errno;
    }
    if (m_iFd >= 0 && m_uLost > 0) {
      const std::string note = lostNote();
      writeAll(m_iFd, note.data(), note.size(), &error);
    }
    if (m_iFd >= 0 && error == 0) writeAll(m_iFd, m_pending.data(), m_pending.size(), &error);
    if (error == 0) {
      m_uLost = 0;
      m_bFailing = false;
    } else {
      failed(error);
    }
    m_pending.clear();
    m_uPendingLines = 0;
  }

 private:
  void enterDay(std::time_t secs) {
    std::tm t{};
    localtime_r(&secs, &t);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &t);
    m_strPath = m_strFolder + "/" + g_fileName + "-" + day + ".log";
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    m_dayStart = std::mktime(&t);
    t.tm_mday += 1;
    t.tm_isdst = -1;
    m_dayEnd = std::mktime(&t);
  }

  void closeFile() {
    if (m_iFd >= 0) ::close(m_iFd);
    m_iFd = -1;
  }

  // Under g_lock, with the pending lines not written to the file.
  void failed(int error) {
    g_writeFailures.fetch_add(1, std::memory_order_relaxed);
    closeFile();  // opened again at the next flush
    m_strLostReason = std::strerror(error);
    m_uLost += m_uPendingLines;
    if (!m_bFailing) {
      m_bFailing = true;
      const std::string said = "zelk log: cannot write " + m_strPath + ": " + m_strLostReason +
                               (m_bStderrOnFailure ? "; its lines go to standard error until it can be written again\n"
                                                   : "; writing resumes when it can\n");
      writeAll(2, said.data(), said.size());
    }
    if (m_bStderrOnFailure) writeAll(2, m_pending.data(), m_pending.size());
  }

  // The line that opens the file again after a failure.
  std::string lostNote() const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm t{};
    localtime_r(&secs, &t);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
    return fmt::format("{}.{:03d} [error] {} log line(s) could not be written to this file ({}){}\n", stamp, ms,
                       m_uLost, m_strLostReason, m_bStderrOnFailure ? "; they went to standard error" : "");
  }

  const std::string m_strFolder;
  const bool m_bStderrOnFailure;
  std::string m_strPath;          // of the current day
  std::time_t m_dayStart = 0;     // the current day, local time: [start, end)
  std::time_t m_dayEnd = 0;
  int m_iFd = -1;                 // -1: opened at the next flush
  spdlog::memory_buf_t m_pending;
  size_t m_uPendingLines = 0;
  size_t m_uLost = 0;             // lines that missed the file since it was last written
  std::string m_strLostReason;
  bool m_bFailing = false;        // the failure was said on standard error
};

// Standard error, buffered like the daily file: the lines wait in memory
// for the next flush and leave in one write.
class BufferedStderrSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  ~BufferedStderrSink() override { flush_(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    m_pending.append(msg.payload.begin(), msg.payload.end());  // the line as formatted once for every sink
  }
  void flush_() override {
    // When nobody reads standard error the lines are dropped there; the file still has them.
    writeAll(2, m_pending.data(), m_pending.size());
    m_pending.clear();
  }

 private:
  spdlog::memory_buf_t m_pending;
};

// The one formatting of a line, whatever the sinks: "YYYY-MM-DD
// hh:mm:ss.mmm [level] text" and the end of the line, the text in UTF-8
// written in place. The second's text is made once per second.
class LineFormat {
 public:
  void format(LogLevel level, std::wstring_view text, spdlog::log_clock::time_point time, std::string& out) {
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t secs = spdlog::log_clock::to_time_t(time);
    if (secs != m_second || m_length == 0) {
      std::tm t{};
      localtime_r(&secs, &t);
      m_second = secs;
      m_length = std::strftime(m_text, sizeof m_text, "%Y-%m-%d %H:%M:%S", &t);
    }
    const auto ms = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    const std::string_view name = level == LogLevel::Error     ? "error"
                                  : level == LogLevel::Warning ? "warning"
                                                               : "message";
    // stamp, ".mmm ", "[", level, "] ", text, end of line
    const size_t size = m_length + 5 + 1 + name.size() + 2 + StringHelper::utf8Size(text) + 1;
    out.resize(size);
    char* p = out.data();
    p = std::copy(m_text, m_text + m_length, p);
    *p++ = '.';
    *p++ = static_cast<char>('0' + ms / 100);
    *p++ = static_cast<char>('0' + ms / 10 % 10);
    *p++ = static_cast<char>('0' + ms % 10);
    *p++ = ' ';
    *p++ = '[';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = ']';
    *p++ = ' ';
    p = StringHelper::writeUtf8(text, p);
    *p++ = '\n';
  }

 private:
  std::time_t m_second = 0;
  char m_text[32] = {};
  size_t m_length = 0;
};

spdlog::level::level_enum spdlogLevel(LogLevel l) {
  switch (l) {
    case LogLevel::Message: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

// Lines wait in the sinks' buffers at most this long.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::string g_folder;                       // guarded by g_lock
std::shared_ptr<spdlog::logger> g_logger;   // built on the first line after setFolder; guarded by g_lock
std::function<void(LogLevel, const String&)> g_sink;  // guarded by g_lock
bool g_bPending = false;                    // lines wait in the buffers; guarded by g_lock
Clock::time_point g_lastFlush;              // guarded by g_lock
LogSettings g_settings;                     // guarded by g_lock
std::string g_prunedDay;                    // day the old files were last removed; guarded by g_lock
std::time_t g_pruneMinute = 0;              // minute the day was last looked at; guarded by g_lock
std::atomic<long> g_whistleFalse{0};
LineFormat g_format;                        // guarded by g_lock
std::string g_line;                         // the line being written; guarded by g_lock

// Writes what the buffers hold. Under g_lock.
void flushLocked() {
  if (g_logger && g_bPending) g_logger->flush();
  g_bPending = false;
  g_lastFlush = Clock::now();
}

// Wakes every flush interval (never per line) and writes lines that have
// waited that long: those of a thread that stays busy, or that is inside a
// long statement. Started with the first line; ended and the buffers
// written when the process ends. A process forked after it started has no
// such thread: its first line starts its own, and its end does not wait for
// the parent's.
class Flusher {
 public:
  // Under g_lock.
  void startOnce() {
    if (m_bStopped || (m_bRunning && m_owner == ::getpid())) return;
    // A thread of its own even in a forked child, whose copy of the
    // parent's handle names no thread of its own (a plain handle: nothing
    // to release for it).
    m_bRunning = ::pthread_create(&m_thread, nullptr, &Flusher::run, this) == 0;
    m_owner = ::getpid();
  }
  ~Flusher() {
    {
      std::lock_guard<std::mutex> g(g_lock);
      m_bStopped = true;
      flushLocked();
    }
    if (m_bRunning && m_owner == ::getpid()) ::pthread_join(m_thread, nullptr);
  }

 private:
  // Plain sleeps rather than a condition variable, which a forked child
  // could not use: the end waits at most one interval.
  static void* run(void* self) {
    Flusher& f = *static_cast<Flusher*>(self);
    for (;;) {
      std::this_thread::sleep_for(kFlushInterval);
      std::lock_guard<std::mutex> g(g_lock);
      if (f.m_bStopped) return nullptr;
      if (g_bPending && Clock::now() - g_lastFlush >= kFlushInterval) flushLocked();
    }
  }
  pthread_t m_thread{};     // guarded by g_lock
  bool m_bRunning = false;  // m_thread runs in m_owner; guarded by g_lock
  pid_t m_owner = 0;        // guarded by g_lock
  bool m_bStopped = false;  // guarded by g_lock
};
Flusher g_flusher;  // after the state it writes: destroyed first

// A fork while another thread holds the lock would leave the child's copy
// locked for good: the lock is taken around every fork.
[[maybe_unused]] const int g_forkGuard = ::pthread_atfork([] { g_lock.lock(); }, [] { g_lock.unlock(); }, [] { g_lock.unlock(); });

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  return day;
}

// The one place the sinks are set up: standard error, then (with a folder)
// the daily file, rolled over at local midnight. Both buffer their lines:
// a request's lines are written together when its thread runs out of work,
// or after at most the flush interval; an error line is written at once,
// with every line before it. Lines the file cannot take go to standard
// error, if they are not written there anyway.
std::shared_ptr<spdlog::logger> buildLogger() {
  std::vector<spdlog::sink_ptr> sinks;
  // Without a daily file standard error is the only place a line can go.
  if (g_settings.toStderr || g_folder.empty()) sinks.push_back(std::make_shared<BufferedStderrSink>());
  if (!g_folder.empty()) sinks.push_back(std::make_shared<DayFileSink>(g_folder, !g_settings.toStderr));
  auto logger = std::make_shared<spdlog::logger>("zelk", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::err);
  logger->set_error_handler([](const std::string&) {});  // the sinks report their own failures
  return logger;
}

}  // namespace

void Log::whistle(bool outcome) {
  if (!outcome) g_whistleFalse.fetch_add(1, std::memory_order_relaxed);
}
long Log::whistleFalseCount() { return g_whistleFalse.load(); }
long Log::writeFailureCount() { return g_writeFailures.load(); }

void Log::setFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  flushLocked();
  g_folder = folder;
  g_logger.reset();
}

void Log::flush() {
  std::lock_guard<std::mutex> g(g_lock);
  if (g_bPending) flushLocked();
}

void Log::configure(const LogSettings& settings) {
  std::lock_guard<std::mutex> g(g_lock);
  flushLocked();
  g_settings = settings;
  g_fileName = settings.fileName;
  g_logger.reset();
  g_prunedDay.clear();
  g_pruneMinute = 0;
}

int Log::removeOldFiles(const std::string& folder, int keepDays, const std::string& today,
                        const std::string& fileName) {
  if (keepDays <= 0 || folder.empty()) return 0;
  std::tm t{};
  if (!strptime(today.c_str(), "%Y-%m-%d", &t)) return 0;
  t.tm_mday -= keepDays;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  std::mktime(&t);
  char oldest[16];
  std::strftime(oldest, sizeof oldest, "%Y-%m-%d", &t);
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // <fileName>-YYYY-MM-DD.log: the date compares as text.
    const size_t at = fileName.size() + 1;
    if (name.size() != at + 14 || name.compare(0, at, fileName + "-") != 0 || name.compare(at + 10, 4, ".log") != 0)
      continue;
    if (name.compare(at, 10, oldest) < 0 && std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

void Log::setSink(std::function<void(LogLevel, const String&)> sink) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sink = std::move(sink);
}

namespace {
bool unsafeInLine(wchar_t c) {
  return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}
}  // namespace

bool Log::isPrintable(std::wstring_view text) {
  return std::none_of(text.begin(), text.end(), unsafeInLine);
}

String Log::printable(std::wstring_view text) {
  size_t i = 0;
  while (i < text.size() && !unsafeInLine(text[i])) ++i;
  String out(text.substr(0, i));
  if (i == text.size()) return out;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (!unsafeInLine(c)) out.push_back(c);
    else if (c == L'\n') out += L"\\n";
    else if (c == L'\r') out += L"\\r";
    else if (c < 0x100) out += wformat(L"\\x%02x", static_cast<unsigned>(c));
    else out += wformat(L"\\u%04x", static_cast<unsigned>(c));
  }
  return out;
}

String Log::shortened(const String& text, size_t maxChars) {
  if (text.size() <= maxChars) return text;
  return String(text.substr(0, maxChars)) + wformat(L"... (%d characters)", static_cast<long long>(text.size()));
}

namespace {
// A line held by a request's block until the block ends.
struct HeldLine {
  LogLevel level = LogLevel::Message;
  String text;
  spdlog::log_clock::time_point time;
};
struct Block {
  int depth = 0;
  std::vector<HeldLine> lines;  // lines[0, used) are held; the rest keep their storage for the next
  size_t used = 0;
};
thread_local Block t_block;
thread_local String t_line;  // a line written at once (outside a block)

// Under g_lock: one line to the sinks, with the time it was logged at.
void writeLocked(LogLevel level, const String& text, spdlog::log_clock::time_point time) {
  // The day is looked at once a minute, not on every line.
  const std::time_t minute = std::time(nullptr) / 60;
  if (!g_folder.empty() && g_settings.keepDays > 0 && minute != g_pruneMinute) {
    g_pruneMinute = minute;
    const std::string day = today();
    if (day != g_prunedDay) {
      g_prunedDay = day;
      Log::removeOldFiles(g_folder, g_settings.keepDays, day, g_settings.fileName);
    }
  }
  if (!g_logger) {
    g_logger = buildLogger();
    g_flusher.startOnce();
  }
  g_format.format(level, text, time, g_line);
  g_logger->log(time, spdlog::source_loc{}, spdlogLevel(level), spdlog::string_view_t(g_line));
  if (level == LogLevel::Error) {
    g_bPending = false;  // an error line flushed the buffers
    g_lastFlush = Clock::now();
  } else {
    g_bPending = true;
  }
  if (g_sink) g_sink(level, text);
}
}  // namespace

String& Log::lineStorage() {
  if (t_block.depth == 0) return t_line;
  if (t_block.used == t_block.lines.size()) t_block.lines.emplace_back();
  return t_block.lines[t_block.used].text;
}

void Log::commitLine(LogLevel level) {
  const auto now = spdlog::log_clock::now();
  if (t_block.depth > 0) {
    HeldLine& line = t_block.lines[t_block.used++];
    line.level = level;
    line.time = now;
    return;
  }
  std::lock_guard<std::mutex> g(g_lock);
  writeLocked(level, t_line, now);
}

void Log::write(LogLevel level, String text) {
  lineStorage() = std::move(text);
  commitLine(level);
}

Log::BlockScope::BlockScope() { ++t_block.depth; }

Log::BlockScope::~BlockScope() {
  if (--t_block.depth > 0 || t_block.used == 0) return;
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < t_block.used; ++i) writeLocked(t_block.lines[i].level, t_block.lines[i].text, t_block.lines[i].time);
  }
  t_block.used = 0;  // the lines' storage kept for the thread's next block, within bounds
  constexpr size_t kKeptLines = 256, kKeptChars = 16384;
  if (t_block.lines.size() > kKeptLines) t_block.lines.resize(kKeptLines);
  for (HeldLine& line : t_block.lines)
    if (line.text.capacity() > kKeptChars) String().swap(line.text);
}

}  // namespace zelk
