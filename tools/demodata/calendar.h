// Calendar arithmetic for the generated log times. Times are written as the
// local wall-clock text the statistics database keeps ("YYYY-MM-DD hh:mm:ss"),
// so they are built from calendar fields directly and never pass through a
// time zone.
#pragma once

#include <cstdint>
#include <string>

namespace demodata {

struct Month {
  int year = 0;
  int month = 0;  // 1..12

  // The following month.
  Month next() const { return month == 12 ? Month{year + 1, 1} : Month{year, month + 1}; }
  // Months from this one to other (negative when other is earlier).
  int monthsUntil(const Month& other) const { return (other.year - year) * 12 + other.month - month; }
  bool operator<(const Month& o) const { return year != o.year ? year < o.year : month < o.month; }
  bool operator==(const Month& o) const = default;
  // "2016_8": the suffix of a monthly log table (month without a leading zero).
  std::string tableSuffix() const;
};

// Days since 1970-01-01 of a civil date.
int64_t daysFromCivil(int year, int month, int day);
// Civil date of a day since 1970-01-01.
void civilFromDays(int64_t days, int& year, int& month, int& day);
// Number of days of a month.
int daysInMonth(const Month& m);
// 0 = Monday .. 6 = Sunday.
int weekday(int64_t days);

// A wall-clock instant as seconds since 1970-01-01 00:00:00 of the same clock.
struct Stamp {
  int64_t seconds = 0;
  // The instant at secondOfDay of a day.
  static Stamp of(int64_t days, int secondOfDay) { return Stamp{days * 86400 + secondOfDay}; }
  // The day it falls on.
  int64_t day() const { return seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400; }
  bool operator<(const Stamp& o) const { return seconds < o.seconds; }
};

// "YYYY-MM-DD hh:mm:ss" into out (at least 20 bytes); returns 19.
int formatStamp(const Stamp& t, char* out);
// The same as a string.
std::string stampText(const Stamp& t);
// "YYYY-MM-DD" into out (at least 11 bytes).
int formatDay(int64_t days, char* out);

// Parses "YYYY-MM" (or "YYYY-M"); false when it is not a month.
bool parseMonth(const std::string& text, Month& out);

}  // namespace demodata
