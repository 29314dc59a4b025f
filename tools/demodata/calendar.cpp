/*
 * Converts between civil dates and day numbers counted from 1970-01-01, and turns those into
 * fixed-width text. The two conversions are inverses in pure integer arithmetic, and month lengths
 * and both formatters are built on them. Formatters write into buffers the caller provides,
 * including the terminating zero.
 */
#include "tools/demodata/calendar.h"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace demodata {

std::string Month::tableSuffix() const { return std::to_string(year) + "_" + std::to_string(month); }

// Howard Hinnant's days_from_civil / civil_from_days.
int64_t daysFromCivil(int year, int month, int day) {
  // Years are counted from March, which puts the leap day last: January 2016 belongs to year 2015
  // here.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2);
  // Subtracting 399 makes the division round down for negative years: y = -1 gives era -1 and yoe
  // 399, so yoe stays in 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. For 1 August the month index is 5, and (153 * 5 + 2) / 5
  // = 153, the days from March through July.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365, so the last day of a leap year
  // does not spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: day 153 gives (5 * 153 + 2) / 153 = 5, which becomes 1 August
  // below.
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

int daysInMonth(const Month& m) {
  // Measuring to the first of the next month needs no leap-year rule; December works because
  // next() moves on to January of the following year.
  const Month n = m.next();
  return static_cast<int>(daysFromCivil(n.year, n.month, 1) - daysFromCivil(m.year, m.month, 1));
}

// The added 7 keeps days before 1970 from giving a negative result: day -1 gives (-1 + 7 + 3) % 7
// = 2, a Wednesday.
int weekday(int64_t days) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const int64_t w = (days % 7 + 7 + 3) % 7;
  return static_cast<int>(w);
}

// Holds for 0..99 only; a larger value would give a character that is not a digit.
static void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

int formatDay(int64_t days, char* out) {
  int y, m, d;
  civilFromDays(days, y, m, d);
  out[0] = static_cast<char>('0' + y / 1000 % 10);
  out[1] = static_cast<char>('0' + y / 100 % 10);
  out[2] = static_cast<char>('0' + y / 10 % 10);
  out[3] = static_cast<char>('0' + y % 10);
  out[4] = '-';
  put2(out + 5, m);
  out[7] = '-';
  put2(out + 8, d);
  out[10] = 0;
  return 10;
}

int formatStamp(const Stamp& t, char* out) {
  const int64_t day = t.day();
  // day() rounds down, so this stays in 0..86399 before 1970 too: -1 second is day -1 at 23:59:59.
  const int sod = static_cast<int>(t.seconds - day * 86400);
  formatDay(day, out);
  // Replaces the terminator formatDay has just written, so the date must be written first.
  out[10] = ' ';
  put2(out + 11, sod / 3600);
  out[13] = ':';
  put2(out + 14, sod / 60 % 60);
  out[16] = ':';
  put2(out + 17, sod % 60);
  out[19] = 0;
  return 19;
}

std::string stampText(const Stamp& t) {
  char buf[20];
  return std::string(buf, static_cast<size_t>(formatStamp(t, buf)));
}

bool parseMonth(const std::string& text, Month& out) {
  // "YYYY-M" or "YYYY-MM" (up to three month digits, then the range decides).
  const char* p = text.data();
  const char* end = p + text.size();
  int year = 0, month = 0;
  auto y = std::from_chars(p, end, year);
  // from_chars accepts a minus sign, so "-201-5" would pass the four-character test without the
  // check on the first character.
  if (y.ec != std::errc() || y.ptr - p != 4 || *p == '-' || y.ptr == end || *y.ptr != '-') return false;
  const char* m = y.ptr + 1;
  if (m == end || *m < '0' || *m > '9') return false;
  // Reads at most three digits and must then be at the end: "2016-008" is August, "2016-0008"
  // fails.
  auto mo = std::from_chars(m, std::min(end, m + 3), month);
  if (mo.ec != std::errc() || mo.ptr != end || month < 1 || month > 12) return false;
  // Assigned only after every check, so out keeps its value when parsing fails.
  out = Month{year, month};
  return true;
}

}  // namespace demodata
