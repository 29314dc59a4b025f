/*
 * Converts between calendar text and seconds since the epoch, with the C library applying the time
 * zone of the process. Text is split into fields by convertFromString(), and fromLocal() then
 * checks them and turns them into an instant.
 */
#include "framework/zelk_time.h"

#include <charconv>

namespace zelk {

int64_t time(std::nullptr_t) { return static_cast<int64_t>(::time(nullptr)); }

int64_t getTimeBias() {
  std::time_t now = ::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  return lt.tm_gmtoff;
}

bool Time::fromLocal(int year, int month, int day, int hour, int minute, int second, Time& out) {
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
    return false;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Negative lets mktime find out whether summer time applies on that date.
  t.tm_isdst = -1;
  // A result of -1 means failure, but is also the second before the epoch, which local time may
  // place in 1969 or 1970; hence the exception for these years.
  std::time_t v = mktime(&t);
  // mktime normalises 2016-02-31 into March: refuse such dates.
  if (v == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) return false;
  // Second 60 passes within a day, 12:00:60 becoming 12:01:00, while 23:59:60 rolls into the next
  // day and is refused.
  if (t.tm_mday != day || t.tm_mon != month - 1) return false;
  out = Time(static_cast<int64_t>(v));
  return true;
}

// The two ends of the range fromLocal accepts.
int64_t firstCalendarInstant() {
  Time t;
  Time::fromLocal(1900, 1, 1, 0, 0, 0, t);
  return t.seconds();
}

int64_t lastCalendarInstant() {
  Time t;
  Time::fromLocal(9999, 12, 31, 23, 59, 59, t);
  return t.seconds();
}

namespace {
// Reads up to maxDigits digits; false when none.
bool readNumber(std::wstring_view s, size_t& i, int maxDigits, int& out) {
  // Digits are narrowed to char because from_chars does not take wide text.
  char digits[8];
  int n = 0;
  while (i < s.size() && n < maxDigits && n < 8 && s[i] >= '0' && s[i] <= '9') digits[n++] = static_cast<char>(s[i++]);
  out = 0;
  return n > 0 && std::from_chars(digits, digits + n, out).ec == std::errc();
}
}  // namespace

// Fields are read left to right with i as the shared position. A field stops at its maximum width,
// so in "20160-1-1" the year takes 2016 and the leftover 0, not being a separator, refuses the
// text.
bool Time::convertFromString(std::wstring_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // The time fields start at 0, which makes a date alone midnight and "12:30" the full minute.
  int y, mo, d, h = 0, mi = 0, se = 0;
  if (!readNumber(s, i, 4, y)) return false;
  if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  ++i;
  if (!readNumber(s, i, 2, mo)) return false;
  if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  ++i;
  if (!readNumber(s, i, 2, d)) return false;
  if (i < s.size()) {
    if (s[i] != ' ' && s[i] != 'T') return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
    if (i < s.size()) {
      if (!readNumber(s, i, 2, h)) return false;
      if (i >= s.size() || s[i] != ':') return false;
      ++i;
      if (!readNumber(s, i, 2, mi)) return false;
      if (i < s.size() && s[i] == ':') {
        ++i;
        if (!readNumber(s, i, 2, se)) return false;
      }
      if (i < s.size() && s[i] == '.') {  // fractional seconds are ignored
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      }
      while (i < s.size() && s[i] == ' ') ++i;
      // Only blanks may follow the time: "12:30:00Z" is refused.
      if (i != s.size()) return false;
    }
  }
  // The object changes only here, so refused text leaves the old value.
  return fromLocal(y, mo, d, h, mi, se, *this);
}

std::tm Time::getLocalTime() const {
  std::time_t v = static_cast<std::time_t>(m_time);
  std::tm t{};
  localtime_r(&v, &t);
  return t;
}

String Time::convertToString(bool utc) const {
  std::time_t v = static_cast<std::time_t>(m_time);
  std::tm t{};
  if (utc) gmtime_r(&v, &t); else localtime_r(&v, &t);
  // tm counts years from 1900 and months from 0.
  return wformat(L"%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace zelk
