#include "framework/zelk_log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zelk {

namespace {
std::mutex g_lock;
std::string g_folder;       // guarded by g_lock
std::string g_openDay;      // day of g_file, guarded by g_lock
FILE* g_file = nullptr;     // guarded by g_lock
std::function<void(LogLevel, const String&)> g_sink;  // guarded by g_lock
std::atomic<long> g_whistleFalse{0};

const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::Message: return "message";
    case LogLevel::Warning: return "warning";
    default: return "error";
  }
}
}  // namespace

void Log::whistle(bool outcome) {
  if (!outcome) g_whistleFalse.fetch_add(1, std::memory_order_relaxed);
}
long Log::whistleFalseCount() { return g_whistleFalse.load(); }

void Log::setFolder(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_lock);
  g_folder = folder;
  if (g_file) { fclose(g_file); g_file = nullptr; }
  g_openDay.clear();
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
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm t{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &t);
  char day[32], stamp[80];
  snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  snprintf(stamp, sizeof stamp, "%s %02d:%02d:%02d.%03d", day, t.tm_hour, t.tm_min, t.tm_sec,
           static_cast<int>(tv.tv_usec / 1000));
  std::string line = std::string(stamp) + " [" + levelName(level) + "] " + StringHelper::wideToUtf8(text) + "\n";

  std::lock_guard<std::mutex> g(g_lock);
  fwrite(line.data(), 1, line.size(), stderr);
  if (!g_folder.empty()) {
    if (g_openDay != day) {
      if (g_file) fclose(g_file);
      std::string path = g_folder + "/KorvexSvr-" + day + ".log";
      g_file = fopen(path.c_str(), "ab");
      g_openDay = day;
    }
    if (g_file) {
      fwrite(line.data(), 1, line.size(), g_file);
      fflush(g_file);
    }
  }
  if (g_sink) g_sink(level, text);
}

}  // namespace zelk
