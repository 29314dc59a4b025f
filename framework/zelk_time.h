// Instants as signed seconds since the Unix epoch, read and written as
// local time of the process (TZ decides).
#pragma once

#include <cstdint>
#include <ctime>

#include "framework/zelk_string.h"

namespace zelk {

// Local time offset of the process in seconds (east of UTC positive).
int64_t getTimeBias();

class Time {
 public:
  Time() : m_time(getTimeBias()) {}
  explicit Time(int64_t seconds) : m_time(seconds) {}

  int64_t seconds() const { return m_time; }
  operator int64_t() const { return m_time; }
  Time& operator=(int64_t s) { m_time = s; return *this; }
  Time operator+(int64_t s) const { return Time(m_time + s); }
  Time operator-(int64_t s) const { return Time(m_time - s); }

  // Reads "Y-M-D h:m:s" as local time; fields with or without leading
  // zeros, '-' or '/' between date parts, a fractional-second suffix is
  // ignored. A date alone reads as its midnight. False when not a date-time.
  bool convertFromString(std::wstring_view text);
  // "YYYY-MM-DD hh:mm:ss" in local time (utc=false), or UTC.
  String convertToString(bool utc = false) const;
  // Local calendar fields.
  std::tm getLocalTime() const;

  // Local midnight-based construction from calendar fields; false on
  // fields out of range.
  static bool fromLocal(int year, int month, int day, int hour, int minute, int second, Time& out);

 private:
  int64_t m_time;
  bool m_bUtc = false;  // always false in this server
};

// Now, as seconds.
int64_t time(std::nullptr_t);

// The first and the last instant the date reader accepts, in local time:
// 1900-01-01 00:00:00 and 9999-12-31 23:59:59. Date arithmetic on request
// values stays between them, so every instant has a four-digit year.
int64_t firstCalendarInstant();
int64_t lastCalendarInstant();

}  // namespace zelk
