/*
 * Turns column names into bind positions and months into day ranges, and splits a total over such
 * a range by the weight of each day. Column lookups throw for a name the schema lacks.
 */
#include "tools/demodata/writers.h"

namespace demodata {

int Columns::operator[](const char* name) const {
  for (size_t i = 0; i < m_vecNames.size(); ++i)
    if (m_vecNames[i] == name) return static_cast<int>(i);
  throw SqliteError(std::string("the schema has no column ") + name);
}

std::pair<int64_t, int64_t> daysOf(const Month& month) {
  const int64_t first = daysFromCivil(month.year, month.month, 1);
  return {first, first + daysInMonth(month) - 1};
}

static unsigned dayWeight(int64_t day) {
  int y, m, d;
  civilFromDays(day, y, m, d);
  if ((m == 10 && d <= 7) || (m == 5 && d <= 3) || (m == 1 && d == 1)) return 15;  // public holidays
  return weekday(day) >= 5 ? 13 : 10;
}

std::vector<int64_t> spreadOverDays(int64_t total, int64_t first, int64_t last) {
  std::vector<int64_t> out;
  if (last < first) return out;
  uint64_t sum = 0;
  for (int64_t d = first; d <= last; ++d) sum += dayWeight(d);
  // Cumulative rounding: every day gets its share and the shares add up to total.
  uint64_t cum = 0;
  int64_t given = 0;
  for (int64_t d = first; d <= last; ++d) {
    cum += dayWeight(d);
    // Rounds the running total, not each share: weights 10, 13, 13 and total 10 give upTo 2, 6,
    // 10, so shares 2, 4, 4. The 128-bit product keeps total * cum from overflowing.
    const int64_t upTo = static_cast<int64_t>(static_cast<unsigned __int128>(total) * cum / sum);
    out.push_back(upTo - given);
    given = upTo;
  }
  return out;
}

}  // namespace demodata
