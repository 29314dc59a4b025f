#include "framework/zelk_log.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace zelk {

namespace {

// The daily file's name: KorvexSvr-YYYY-MM-DD.log in the log folder.
struct DayFileName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& folder, const std::tm& day) {
    return fmt::format("{}/KorvexSvr-{:04d}-{:02d}-{:02d}.log", folder, day.tm_year + 1900, day.tm_mon + 1,
                       day.tm_mday);
  }
};
// Lines are written under g_lock, so the sinks need no lock of their own.
using DayFileSink = spdlog::sinks::daily_file_sink<spdlog::details::null_mutex, DayFileName>;

// "[message]", "[warning]", "[error]": the level names of this log.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view name = msg.level == spdlog::level::err    ? "error"
                                  : msg.level == spdlog::level::warn ? "warning"
                                                                     : "message";
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

spdlog::level::level_enum spdlogLevel(LogLevel l) {
  switch (l) {
    case LogLevel::Message: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    default: return spdlog::level::err;
  }
}

std::mutex g_lock;
std::string g_folder;                       // guarded by g_lock
std::shared_ptr<spdlog::logger> g_logger;   // built on the first line after setFolder; guarded by g_lock
std::string g_failedDay;                    // day the daily file failed to open, if it did; guarded by g_lock
std::function<void(LogLevel, const String&)> g_sink;  // guarded by g_lock
std::atomic<long> g_whistleFalse{0};

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  return day;
}

// The one place the sinks are set up: standard error, then (with a folder)
// the daily file, rolled over at local midnight. Every line is flushed as it
// is written. A file that cannot be opened leaves standard error alone; the
// file is tried again the next day.
std::shared_ptr<spdlog::logger> buildLogger() {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_st>()};
  g_failedDay.clear();
  if (!g_folder.empty()) {
    try {
      sinks.push_back(std::make_shared<DayFileSink>(g_folder, 0, 0));
    } catch (const spdlog::spdlog_ex&) {
      g_failedDay = today();
    }
  }
  auto logger = std::make_shared<spdlog::logger>("zelk", sinks.begin(), sinks.end());
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e [%*] %v");
  logger->set_formatter(std::move(formatter));
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([](const std::string&) {});  // a line the file refuses still reached standard error
  return logger;
}

}  // namespace

void Log::whistle(bool outcome) {
  if (!outcome) g_whistleFalse.fetch_add(1, std::memory_order_relaxed);
}
long Log::whistleFalseCount() { return g_whistleFalse.load(); }

void Log::setFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  g_folder = folder;
  g_logger.reset();
}

void Log::setSink(std::function<void(LogLevel, const String&)> sink) {
  std::lock_guard<std::mutex> g(g_lock);
  g_sink = std::move(sink);
}

String Log::printable(std::wstring_view text) {
  auto unsafe = [](wchar_t c) {
    return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
  };
  size_t i = 0;
  while (i < text.size() && !unsafe(text[i])) ++i;
  String out(text.substr(0, i));
  if (i == text.size()) return out;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (!unsafe(c)) out.push_back(c);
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

void Log::write(LogLevel level, const String& text) {
  const std::string utf8 = StringHelper::wideToUtf8(text);
  std::lock_guard<std::mutex> g(g_lock);
  if (!g_logger || (!g_failedDay.empty() && g_failedDay != today())) g_logger = buildLogger();
  g_logger->log(spdlogLevel(level), spdlog::string_view_t(utf8));
  if (g_sink) g_sink(level, text);
}

}  // namespace zelk
