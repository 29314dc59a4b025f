// Small pieces every statistics query shares: date-text normalisation,
// distinct counting, the product filter, the internal-account exclusion,
// and the parsing of request days into instants.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "db/db_settings.h"
#include "db/query/query_statement.h"
#include "framework/zelk_string.h"

namespace kx {

// "2016-8-1" -> "2016-08-01 00:00:00"; "2016/8/1 8:5:3" -> "2016/08/01 08:05:03".
void normaliseDateTime(zelk::String& text);
// "2016-8-1 0:0:0" -> "2016-08-01"; the date part only.
void normaliseDate(zelk::String& text);

// Sorts, drops adjacent equal texts (exact comparison) and returns the count.
int distinctCount(std::vector<zelk::String>& texts);

// Hashes texts and views of them alike, so a set or map of texts is asked
// with a view (no copy for a lookup).
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>()(s); }
};
// The number of different texts (exact comparison), by hashing; the list
// stays as it is. For counts alone: far cheaper than sorting long lists.
int countDistinct(const std::vector<zelk::String>& texts);

// The different texts of a long stream, counted without keeping every
// occurrence: each different text is held once, in open-addressing tables:
// a decimal number (user ids mostly) as its value, 8 to 16 bytes; any other
// text packed (a byte per unit below 128) in one buffer, found by its offset
// and hash. A node set of strings takes ~110 bytes a user id.
class DistinctTexts {
 public:
  void add(std::wstring_view text);
  // Texts added, repeats included.
  size_t seen() const { return m_seen; }
  size_t distinct() const { return m_count + m_numberCount; }

 private:
  void grow();
  void growNumbers();
  // True, with the value, for 1..18 digits without a leading zero ("0" itself
  // included): the texts whose value gives them back.
  static bool decimal(std::wstring_view text, uint64_t& value);
  // The packed text at offset of m_packed, its length prefix skipped.
  std::string_view packedAt(uint32_t offset) const;

  std::string m_packed;           // each text: its packed length, then its packed units
  // 1 + the offset of a text in m_packed, and the high half of its hash
  // above (most texts that differ are told apart without reading them); 0: free.
  std::vector<uint64_t> m_slots;
  std::string m_key;              // the text being added, packed
  size_t m_count = 0;
  std::vector<uint64_t> m_numbers;  // 1 + the value of a decimal text; 0: free
  size_t m_numberCount = 0;
  size_t m_seen = 0;
};

// The condition fragment of a product type ("" for types without one).
zelk::String productFilter(int32_t productType);

// " AND (UserId IS NULL OR UserId not in (?,..)) AND (Phone IS NULL OR
// Phone not in (?,..))", values bound; empty parts add nothing.
SqlFragment exclusionCondition(const ExclusionList& list);

// The instant of a request day at the given time of day ("00:00:00" or
// "23:59:59"). Throws zelk::Exception naming the field and the value when
// the text is not a date, so no statement runs with it.
int64_t requestInstant(const wchar_t* field, const zelk::String& day, const wchar_t* timeOfDay);

// Reads row times as zelk::Time::convertFromString does, and fast for the
// drivers' text form "YYYY-MM-DD hh:mm:ss": the local instant of each hour is
// found once (mktime is most of the cost of a row) and minutes and seconds
// are added to it. Any other text goes through convertFromString.
class InstantReader {
 public:
  // False when the text is not a date-time.
  bool read(std::wstring_view text, int64_t& out);

 private:
  wchar_t m_hour[13] = {};  // "YYYY-MM-DD hh" of m_hourStart
  bool m_cached = false;
  bool m_hourValid = false;
  int64_t m_hourStart = 0;
};

// A request's number of days, at most kMaxRequestDays (a hundred years):
// beyond it the day lists and the table list would not fit in memory.
// Throws zelk::Exception naming the field for a larger value.
constexpr int32_t kMaxRequestDays = 36600;
int32_t requestDays(const wchar_t* field, int32_t days);

// The instant `days` days before `instant` (after it for a negative count),
// for a count that came with a request. Throws zelk::Exception naming the
// field when that leaves the years 1900-9999 (zelk::firstCalendarInstant).
int64_t requestDaysBefore(const wchar_t* field, int64_t instant, int32_t days);

// The instant held inside the years 1900-9999: a range or day window that
// would run past the calendar's edge ends at it.
int64_t withinCalendar(int64_t instant);

// 23:59:59 of the last of `days` days from start (a midnight), the end of a
// request's range of days; requestDays checks the count, and a last day
// after 9999-12-31 is refused the same way (naming the field). A count of 0
// or less fills no day: the end lies before start, no earlier than the
// calendar's first instant.
int64_t lastDayEnd(const wchar_t* field, int64_t start, int32_t days);

// Whole currency units of a price text in hundredths: the text without its
// last two characters ("19800" -> "198", "99" -> ""; a text of one character,
// which has no whole units to cut, -> "0"). The empty text adds 0 to a total.
zelk::String wholeUnits(const zelk::String& priceText);

}  // namespace kx

namespace kx {
// "a|b|c" -> "a", "bc"; "abc" -> "abc", "". Every '|' is left out; each part
// holds at most 63 characters.
void splitEventValue(const zelk::String& text, zelk::String& first, zelk::String& second);
}  // namespace kx
