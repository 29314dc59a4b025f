/*
 * Turns a time range into the names of the log tables to read. selectTables compares the range
 * with the family's cut-off, then names the older table, the monthly ones or both. Instants reach
 * appendMonthlyTables as date text, which yearAndMonth splits back into numbers. Names are
 * appended, so whatever the caller's vector already holds stays in front.
 */
#include "db/query/query_tables.h"

#include <algorithm>

#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

namespace kx {

using zelk::String;

const TableFamily kPayLog{L"user_log_pay", L"2015-12-01 00:00:00", L"user_log_pay_2015_11"};
const TableFamily kLobbyLog{L"user_log_lobby", L"2015-12-01 00:00:00", nullptr};
const TableFamily kZeroPriceLog{L"user_log_LingYuanGou", L"2016-03-01 00:00:00", nullptr};
const TableFamily kMatchLog{L"user_log_match", L"2016-08-01 00:00:00", L"user_log_match"};

// "2015-12-01 00:00:00" has its first separators at positions 4 and 7, which gives 2015 and 12;
// without a separator the month stays 0.
void yearAndMonth(const String& text, int& year, int& month) {
  year = static_cast<int>(zelk::decimalRead(text.getSubString(0, 4)));
  month = 0;
  size_t sep = text.find_first_of(L"-/");
  if (sep == String::npos) return;
  size_t end = text.find_first_of(L"-/ ", sep + 1);
  month = static_cast<int>(zelk::decimalRead(std::wstring_view(text).substr(sep + 1, end == String::npos ? String::npos : end - sep - 1)));
}

void appendMonthlyTables(std::vector<String>& tables, const String& base, const String& from, const String& to) {
  int y1, m1, y2, m2;
  yearAndMonth(from, y1, m1);
  yearAndMonth(to, y2, m2);
  zelk::Log::message(L"%d,%d,%d,%d", y1, m1, y2, m2);
  // Both end months count: 2015-12 to 2016-2 gives 12 + 2 - 12 + 1 = 3. Zero or less skips the
  // loop.
  long n = (static_cast<long>(y2) - y1) * 12 + m2 - m1 + 1;
  int y = y1, m = m1;
  for (long i = 0; i < n; ++i) {
    tables.push_back(zelk::wformat(L"%s_%d_%d", base, y, m));
    if (++m > 12) { m = 1; ++y; }
  }
  zelk::Log::message(L"%d,%d", static_cast<int>(n), static_cast<int>(tables.size()));
}

void selectTables(std::vector<String>& tables, const TableFamily& family, int64_t start, int64_t end, int64_t now) {
  // A range far into the future would otherwise name one table per month up
  // to its end: a statement of 100,000 tables for the year 9999.
  if (end > now && end > start) end = std::max(start, now);
  zelk::Time cutoff;
  cutoff.convertFromString(family.cutoff);
  const String cutoffText(family.cutoff);
  const String endText = zelk::Time(end).convertToString();
  if (start < cutoff.seconds()) {
    // An end equal to the cut-off counts as lying before it.
    if (end > cutoff.seconds()) {
      if (family.older) tables.emplace_back(family.older);
      appendMonthlyTables(tables, family.base, cutoffText, endText);
    } else if (family.older) {
      tables.emplace_back(family.older);
    } else {
      // Nothing older than the cut-off month is kept: such a range reads it alone and yields no rows.
      appendMonthlyTables(tables, family.base, cutoffText, cutoffText);
    }
    return;
  }
  appendMonthlyTables(tables, family.base, zelk::Time(start).convertToString(), endText);
}

// With a cut-off of 2015-12-01 00:00:00, a range from November that ends at that very instant is
// case 3; ending one second later makes it case 1.
int tableCase(const TableFamily& family, int64_t start, int64_t end) {
  zelk::Time cutoff;
  cutoff.convertFromString(family.cutoff);
  if (start >= cutoff.seconds()) return 2;
  return end > cutoff.seconds() ? 1 : 3;
}

}  // namespace kx
