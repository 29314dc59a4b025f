// A long date range asked in parts: the days (or months) of a request's
// m_strStartDate..m_strEndDate, last first, for the types whose reply over a
// range is the concatenation of the replies of its days (kSplitByDay). The
// reply's lists are newest first, so the parts' rows in part order are the
// rows of the whole range in its order. Totals over distinct users are not
// sums of the parts' totals: whoever joins parts joins rows only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/catalogue.h"

namespace kx {

enum class PartUnit { Day, Month };

// One part: its first and last day, "YYYY-MM-DD".
struct RangePart {
  String m_strFirst;
  String m_strLast;
};

namespace parts_detail {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
constexpr int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
struct Civil {
  int64_t y;
  unsigned m, d;
};
constexpr Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}
inline String dayText(int64_t days) {
  const Civil c = civilFromDays(days);
  wchar_t text[16];
  std::swprintf(text, 16, L"%04d-%02u-%02u", static_cast<int>(c.y), c.m, c.d);
  return text;
}
}  // namespace parts_detail

// The day number of a date text "YYYY-M-D" (one or two digits for month and
// day, the years 1900-9999); nullopt when it is not such a date.
inline std::optional<int64_t> partDay(std::wstring_view text) {
  unsigned field[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int at = 0;
  for (wchar_t ch : text) {
    if (ch == L'-') {
      if (++at > 2) return std::nullopt;
    } else if (ch >= L'0' && ch <= L'9' && digits[at] < 4) {
      field[at] = field[at] * 10 + static_cast<unsigned>(ch - L'0');
      ++digits[at];
    } else {
      return std::nullopt;
    }
  }
  if (at != 2 || digits[0] != 4 || digits[1] == 0 || digits[1] > 2 || digits[2] == 0 || digits[2] > 2)
    return std::nullopt;
  const unsigned y = field[0], m = field[1], d = field[2];
  if (y < 1900 || m < 1 || m > 12 || d < 1) return std::nullopt;
  const int64_t day = parts_detail::daysFromCivil(y, m, d);
  if (parts_detail::civilFromDays(day).d != d) return std::nullopt;  // 2016-02-30
  return day;
}

// At most this many parts (ten years of days): a range beyond is refused.
inline constexpr size_t kMaxRangeParts = 3660;

// The parts of first..last, last first; false, with the reason, when a date is
// not a date, last is before first, or there would be more than kMaxRangeParts.
inline bool rangeParts(const String& first, const String& last, PartUnit unit, std::vector<RangePart>& out,
                       std::string& why) {
  out.clear();
  const auto a = partDay(first), b = partDay(last);
  if (!a || !b) {
    why = std::string(!a ? "m_strStartDate" : "m_strEndDate") + " is not a date (YYYY-MM-DD)";
    return false;
  }
  if (*b < *a) {
    why = "m_strEndDate is before m_strStartDate";
    return false;
  }
  using namespace parts_detail;
  for (int64_t end = *b; end >= *a;) {
    int64_t begin = end;
    if (unit == PartUnit::Month) {
      const Civil c = civilFromDays(end);
      begin = std::max(*a, daysFromCivil(c.y, c.m, 1));
    }
    if (out.size() == kMaxRangeParts) {
      why = "the range has more than " + std::to_string(kMaxRangeParts) + " parts";
      out.clear();
      return false;
    }
    out.push_back({dayText(begin), dayText(end)});
    end = begin - 1;
  }
  return true;
}

// The unit a text names ("day", "month"); nullopt for any other text.
inline std::optional<PartUnit> partUnitNamed(std::string_view name) {
  if (name == "day") return PartUnit::Day;
  if (name == "month") return PartUnit::Month;
  return std::nullopt;
}

// The request of one part: the whole request with the part's days.
template <class Req>
Req partRequest(const Req& whole, const RangePart& part) {
  Req request = whole;
  if constexpr (kHasRange<Req>) {
    request.m_strStartDate = part.m_strFirst;
    request.m_strEndDate = part.m_strLast;
  }
  return request;
}

}  // namespace kx
