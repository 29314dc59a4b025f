// Numbers read from text: the decimal read of database columns and request
// fields, the date reader, the demo tool's month argument.
#include <gtest/gtest.h>

#include <limits>

#include "framework/zelk_string.h"
#include "framework/zelk_time.h"
#include "tests/support/test_env.h"
#include "tools/demodata/calendar.h"

namespace {

TEST(DecimalRead, BlanksSignDigitsUpToTheFirstOtherCharacter) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // A row expects the value gathered before the read stops. "-7.9" stops at the point and gives
  // -7; in "- 3" the blank after the sign ends the read before any digit, which gives 0.
  const struct {
    const wchar_t* text;
    long long value;
  } cases[] = {
      {L"", 0},
      {L"abc", 0},
      {L"-", 0},
      {L" \t42x", 42},
      {L"+5", 5},
      {L"-7.9", -7},
      {L"- 3", 0},
      {L"0009", 9},
      {L"\uff11\uff12", 0},  // full-width digits are not digits
      {L"9223372036854775807", kMax},
      {L"-9223372036854775808", kMin},
      // Beyond the range the value saturates instead of wrapping.
      {L"9223372036854775808", kMax},
      {L"99999999999999999999", kMax},
      {L"-99999999999999999999", kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(zelk::decimalRead(c.text), c.value) << zelk::toUtf8(c.text);
}

TEST(TimeText, DatesAreReadOnlyWhenTheyExist) {
  // A day such as 31 February is refused, not rolled over into March. Accepted texts are compared
  // in one normal form, so "2016/8/1" has to come back with padded month and day and a midnight
  // time.
  const struct {
    const wchar_t* text;
    bool read;
    const wchar_t* shown;  // convertToString of the result, when read
  } cases[] = {
      {L"2016-08-01 10:00:00", true, L"2016-08-01 10:00:00"},
      {L"2016/8/1", true, L"2016-08-01 00:00:00"},
      {L"  2016-08-01T23:59:59", true, L"2016-08-01 23:59:59"},
      {L"2016-02-31", false, nullptr},
      {L"2016-08", false, nullptr},
      {L"x2016-08-01", false, nullptr},
      {L"20160-08-01", false, nullptr},
  };
  // Set before the loop so that reading and printing use the same local zone in each row.
  kxtest::TimeZoneGuard tz("Asia/Shanghai");
  for (const auto& c : cases) {
    zelk::Time t;
    EXPECT_EQ(t.convertFromString(c.text), c.read) << zelk::toUtf8(c.text);
    // Refused rows carry a null shown text, which must not reach the String constructor.
    if (c.read && c.shown) {
      EXPECT_EQ(t.convertToString(), zelk::String(c.shown)) << zelk::toUtf8(c.text);
    }
  }
}

TEST(DemoMonth, FourDigitYearDashMonth) {
  // The month may have one to three digits, so "2016-007" is July while "2016-0007" is refused.
  // "-016" and "+016" are four characters wide but not four digits, hence no year.
  const struct {
    const char* text;
    bool read;
    int year, month;
  } cases[] = {
      {"2016-07", true, 2016, 7},  {"2016-7", true, 2016, 7},  {"2016-007", true, 2016, 7},
      {"2016-0007", false, 0, 0},  {"2016-13", false, 0, 0},   {"2016-0", false, 0, 0},
      {"201-07", false, 0, 0},     {"-016-07", false, 0, 0},   {"+016-07", false, 0, 0},
      {"2016-", false, 0, 0},      {"2016--7", false, 0, 0},   {"2016-07x", false, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh zeroed month for each row, so a value from an earlier row cannot make a later one
    // pass.
    demodata::Month m{};
    EXPECT_EQ(demodata::parseMonth(c.text, m), c.read) << c.text;
    if (c.read) {
      // The parentheses around each pair keep the macro from splitting its arguments at the commas
      // inside the braces.
      EXPECT_EQ((std::pair{m.year, m.month}), (std::pair{c.year, c.month})) << c.text;
    }
  }
}

}  // namespace
