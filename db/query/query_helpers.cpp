#include "db/query/query_helpers.h"

#include <string_view>
#include <algorithm>
#include <functional>

#include "framework/zelk_exception.h"
#include "framework/zelk_time.h"

namespace kx {

using zelk::String;

namespace {
constexpr size_t kMaxNormalised = 63;

bool isDateSep(wchar_t c) { return c == '-' || c == '/'; }

// Copies the date part of in[0, end) into out, padding one-digit month and day.
void copyDatePart(const String& in, size_t end, String& out) {
  // In "2016-8-1" the '-' at 4 finds a '-' at 6, and the one at 6 finds the end at 8, so both get
  // a zero: "2016-08-01". After a two-digit component the tested place holds a digit, and nothing
  // is added.
  for (size_t i = 0; i < end; ++i) {
    out.push_back(in[i]);
    // A one-digit component follows the separator: the character two places
    // on is the next separator, the blank, or the end of the date part.
    if (isDateSep(in[i]) && (i + 2 == end || (i + 2 < end && isDateSep(in[i + 2])) || (i + 2 < in.size() && in[i + 2] == ' ')))
      out.push_back('0');
  }
}
}  // namespace

void normaliseDateTime(String& text) {
  String in = text;
  if (in.find(L' ') < 0) in += L" 00:00:00";
  const size_t blank = static_cast<size_t>(in.find(L' '));
  String out;
  copyDatePart(in, blank, out);
  // The blank counts as a separator here, so the hour is padded too. In "2016/8/1 8:5:3" the blank
  // at 8 finds ':' at 10, that ':' finds the one at 12, and the last finds the end at 14, which
  // gives 08:05:03.
  for (size_t i = blank; i < in.size(); ++i) {
    out.push_back(in[i]);
    if ((i == blank || in[i] == ':') && (i + 2 == in.size() || (i + 2 < in.size() && in[i + 2] == ':')))
      out.push_back('0');
  }
  if (out.size() > kMaxNormalised) out.resize(kMaxNormalised);
  text = out;
}

void normaliseDate(String& text) {
  int blank = text.find(L' ');
  size_t end = blank < 0 ? text.size() : static_cast<size_t>(blank);
  String out;
  copyDatePart(text, end, out);
  if (out.size() > kMaxNormalised) out.resize(kMaxNormalised);
  text = out;
}

// An open-addressing table of pointers to the texts: no copies, no node
// per text, and no sort of long lists (a month's payers run to 10^5..10^6).
int distinctCount(std::vector<String>& texts) {
  // unique drops only neighbours that are equal, so the sort has to come first.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return static_cast<int>(texts.size());
}

namespace {
// Seven bits a byte, the high bit set on all but the last: one byte for a
// unit below 128, and no two texts packed alike.
void packUnit(uint32_t v, std::string& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(0x80 | (v & 0x7F)));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
size_t unpackLength(const char*& p) {
  size_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    v |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}
size_t hashOf(std::string_view packed) { return std::hash<std::string_view>()(packed); }
}  // namespace

std::string_view DistinctTexts::packedAt(uint32_t offset) const {
  const char* p = m_packed.data() + offset;
  const size_t n = unpackLength(p);
  return {p, n};
}

void DistinctTexts::grow() {
  std::vector<uint64_t> slots(std::max<size_t>(16, m_slots.size() * 2), 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t s : m_slots) {
    if (!s) continue;
    size_t i = hashOf(packedAt(static_cast<uint32_t>(s) - 1)) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = s;
  }
  m_slots.swap(slots);
}

bool DistinctTexts::decimal(std::wstring_view text, uint64_t& value) {
  if (text.empty() || text.size() > 18 || (text[0] == L'0' && text.size() > 1)) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return true;
}

// A multiplicative hash: the values of user ids run in sequence.
static size_t numberSlot(uint64_t key, size_t mask) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 17) & mask; }

void DistinctTexts::growNumbers() {
  std::vector<uint64_t> slots(std::max<size_t>(16, m_numbers.size() * 2), 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t key : m_numbers) {
    if (!key) continue;
    size_t i = numberSlot(key, mask);
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = key;
  }
  m_numbers.swap(slots);
}

void DistinctTexts::add(std::wstring_view text) {
  ++m_seen;
  uint64_t value;
  if (decimal(text, value)) {
    // At most three quarters full: 8 bytes a slot.
    if ((m_numberCount + 1) * 4 > m_numbers.size() * 3) growNumbers();
    const uint64_t key = value + 1;
    const size_t mask = m_numbers.size() - 1;
    for (size_t i = numberSlot(key, mask);; i = (i + 1) & mask) {
      if (m_numbers[i] == key) return;
      if (!m_numbers[i]) {
        m_numbers[i] = key;
        ++m_numberCount;
        return;
      }
    }
  }
  m_key.clear();
  for (wchar_t c : text) packUnit(static_cast<uint32_t>(c), m_key);
  if ((m_count + 1) * 2 > m_slots.size()) grow();
  const size_t mask = m_slots.size() - 1;
  const uint64_t hash = hashOf(m_key);
  const uint64_t tag = hash >> 32 << 32;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = m_slots[i];
    if (!slot) {
      if (m_packed.size() + m_key.size() + 10 >= UINT32_MAX)
        ZELK_THROW("DistinctTexts", String(L"too many different texts to count"));
      m_slots[i] = tag | static_cast<uint32_t>(m_packed.size() + 1);
      packUnit(static_cast<uint32_t>(m_key.size()), m_packed);
      m_packed += m_key;
      ++m_count;
      return;
    }
    if ((slot >> 32 << 32) == tag && packedAt(static_cast<uint32_t>(slot) - 1) == m_key) return;
  }
}

int countDistinct(const std::vector<String>& texts) {
  // The size is a power of two, so that "& (slots - 1)" wraps an index, and at least twice the
  // number of texts: 10 texts give 32 slots. The table is thus at most half full, and the probe
  // below, which has no other limit, ends at an empty slot or an equal text.
  size_t slots = 16;
  while (slots < texts.size() * 2) slots *= 2;
  std::vector<const String*> table(slots, nullptr);
  const std::hash<std::wstring_view> hash;
  int distinct = 0;
  for (const String& t : texts) {
    for (size_t i = hash(t) & (slots - 1);; i = (i + 1) & (slots - 1)) {
      if (!table[i]) {
        table[i] = &t;
        ++distinct;
        break;
      }
      if (*table[i] == t) break;
    }
  }
  return distinct;
}

// The texts start at AND, so the caller puts a blank before them. In the patterns '_' matches any
// one character, and without a leading '%' PATINDEX matches only from the start of Version. A NULL
// Channel meets neither case 1 nor case 2.
String productFilter(int32_t productType) {
  switch (productType) {
    case 1: return L"AND Channel not like 'pelvaro-%'";
    case 2: return L"AND (Channel like 'pelvaro-%' or Channel like 'v5-%' or Channel like 'v6-%')";
    case 3: return L"AND PATINDEX('hollin_sports_tv_v2_%', Version)>0";
    case 4: return L"AND PATINDEX('hollin_kiss_%', Version)>0";
    default: return L"";
  }
}

SqlFragment exclusionCondition(const ExclusionList& list) {
  SqlFragment f;
  // A row without a user id or phone is nobody's internal account: NOT IN
  // alone would drop it, since NULL NOT IN (...) is not true.
  auto add = [&](const wchar_t* column, const std::vector<String>& values) {
    // An empty list would give "not in ()", which standard SQL does not allow.
    if (values.empty()) return;
    f.text += zelk::wformat(L" AND (%s IS NULL OR %s not in (", column, column);
    for (size_t i = 0; i < values.size(); ++i) {
      f.text += i ? L",?" : L"?";
      f.params.emplace_back(values[i]);
    }
    f.text += L"))";
  };
  add(L"UserId", list.userIds);
  add(L"Phone", list.phones);
  return f;
}

int64_t requestInstant(const wchar_t* field, const String& day, const wchar_t* timeOfDay) {
  zelk::Time t;
  // A time sent along with the day is cut off, so timeOfDay alone decides: "2016-8-1 13:00" with
  // 23:59:59 becomes "2016-08-01 23:59:59".
  String dateOnly = day;
  normaliseDate(dateOnly);
  if (day.empty() || !t.convertFromString(dateOnly + L" " + timeOfDay))
    ZELK_THROW("Korvex_QueryFromDB", zelk::wformat(L"%s is not a date: '%s'", field, day));
  return t.seconds();
}

namespace {
// The caller has to make sure that s holds at + n characters; out is meaningful only when true is
// returned.
bool digits(std::wstring_view s, size_t at, size_t n, int& out) {
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD hh:mm:ss" with an optional fractional part; minutes and seconds of the hour.
bool plainForm(std::wstring_view s, int& minute, int& second) {
  // This check comes first because the fixed positions below are read without another one. Year,
  // month, day and hour are only tested for being digits; whether they name a real hour is left to
  // convertFromString in InstantReader::read.
  if (s.size() < 19) return false;
  if (!isDateSep(s[4]) || !isDateSep(s[7]) || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  int y, mo, d, h;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, minute) || !digits(s, 17, 2, second))
    return false;
  if (minute > 59 || second > 59) return false;
  if (s.size() == 19) return true;
  if (s[19] != '.') return false;
  for (size_t i = 20; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
}  // namespace

bool InstantReader::read(std::wstring_view text, int64_t& out) {
  int minute, second;
  if (!plainForm(text, minute, second)) {
    zelk::Time t;
    if (!t.convertFromString(text)) return false;
    out = t.seconds();
    return true;
  }
  // The key is the first 13 characters, so "2016-08-01 08:05:03" and "2016-08-01 08:59:10" share
  // one conversion; the first adds 5 * 60 + 3 = 303 seconds to the hour's start. An hour that
  // fails to convert is remembered as well, and its later rows are refused without another try.
  if (!m_cached || std::wstring_view(m_hour, 13) != text.substr(0, 13)) {
    zelk::Time hour;
    m_hourValid = hour.convertFromString(std::wstring(text.substr(0, 13)) + L":00:00");
    m_hourStart = hour.seconds();
    std::copy(text.begin(), text.begin() + 13, m_hour);
    m_cached = true;
  }
  if (!m_hourValid) return false;
  out = m_hourStart + minute * 60 + second;
  return true;
}

// Only the upper limit is checked; zero and negative counts pass through.
int32_t requestDays(const wchar_t* field, int32_t days) {
  if (days > kMaxRequestDays)
    ZELK_THROW("Korvex_QueryFromDB", zelk::wformat(L"%s is more than %d days: %d", field, kMaxRequestDays, days));
  return days;
}

namespace {
constexpr int64_t kDay = 86400;

bool inCalendar(int64_t instant) {
  return instant >= zelk::firstCalendarInstant() && instant <= zelk::lastCalendarInstant();
}

[[noreturn]] void outsideCalendar(const wchar_t* field, int32_t days) {
  ZELK_THROW("Korvex_QueryFromDB", zelk::wformat(L"%s goes outside the years 1900-9999: %d", field, days));
}
}  // namespace

// A 32-bit count of days times 86400 stays far inside 64 bits.
int64_t requestDaysBefore(const wchar_t* field, int64_t instant, int32_t days) {
  const int64_t shifted = instant - int64_t(days) * kDay;
  if (!inCalendar(shifted)) outsideCalendar(field, days);
  return shifted;
}

int64_t withinCalendar(int64_t instant) {
  return std::clamp(instant, zelk::firstCalendarInstant(), zelk::lastCalendarInstant());
}

int64_t lastDayEnd(const wchar_t* field, int64_t start, int32_t days) {
  requestDays(field, days);
  // The last second belongs to the range: 2 days from 2016-08-01 00:00:00 add 172800 - 1 seconds
  // and end at 2016-08-02 23:59:59. A count of 0 gives start - 1, which is clamped below and not
  // refused.
  const int64_t end = start + int64_t(days) * kDay - 1;
  if (days > 0 && !inCalendar(end)) outsideCalendar(field, days);
  return withinCalendar(end);
}

String wholeUnits(const String& priceText) {
  // The cut goes by characters, not by value, so the text has to be plain hundredths: "198.00"
  // would give "198.".
  if (priceText.size() < 2) return L"0";
  return String(priceText.substr(0, priceText.size() - 2));
}

}  // namespace kx

namespace kx {
void splitEventValue(const String& text, String& first, String& second) {
  // The outputs are cleared before text is read, so neither may be the same object as text.
  first.clear();
  second.clear();
  bool inSecond = false;
  for (wchar_t c : text) {
    if (c == '|') { inSecond = true; continue; }
    String& part = inSecond ? second : first;
    // Characters past the limit are dropped but the scan goes on, so a long first part does not
    // hide the second.
    if (part.size() < 63) part.push_back(c);
  }
}
}  // namespace kx
