// The shared pieces of every statistics query: table selection, monthly
// table names, date normalisation, distinct counting, statement assembly.
#include <gtest/gtest.h>

#include <fstream>

#include "db/ado/ado_database.h"
#include "db/query/query_helpers.h"
#include "db/query/query_statement.h"
#include "db/query/query_tables.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_system.h"
#include "framework/zelk_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"

using zelk::String;

namespace {

// Reads the text in the current time zone and returns its seconds, so instants built here agree
// with what the code under test computes from the same text. Call it within a QueryConventions
// test, whose fixture fixes the zone.
int64_t at(const wchar_t* text) {
  zelk::Time t;
  // An ASSERT_ macro returns without a value and so can't stand in a function that returns
  // int64_t. A text that does not convert marks the test as failed, and the test goes on.
  EXPECT_TRUE(t.convertFromString(text)) << zelk::toUtf8(text);
  return t.seconds();
}

// Gathers the chosen tables into a fresh list. The default now lies years after the ranges of the
// cut-off test, so there the current month never shortens a list; tests of that limit pass their
// own now.
std::vector<String> tablesFor(const kx::TableFamily& family, const wchar_t* start, const wchar_t* end,
                              const wchar_t* now = L"2020-06-15 12:00:00") {
  std::vector<String> tables;
  kx::selectTables(tables, family, at(start), at(end), at(now));
  return tables;
}

// GoogleTest builds a new fixture for each test, so the zone guard is in place before the body
// runs and is released after it.
class QueryConventions : public ::testing::Test {
 protected:
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
};

struct TableCase {
  const kx::TableFamily* family;
  const wchar_t* start;
  const wchar_t* end;
  std::vector<String> expected;
};

// Lists are compared whole, so order counts as well as content: oldest month first, month numbers
// without a leading zero (2016_1). A start before a log's first monthly table yields that log's
// oldest table once, not one entry per month: the zero-price range from January 2016 begins at
// 2016_3, and July 2016 of the match log lies in the table without a suffix.
TEST_F(QueryConventions, TableSelectionFollowsTheCutOffOfEachLog) {
  const std::vector<TableCase> cases = {
      // pay log: rows before 2015-12 lie in the November 2015 table
      {&kx::kPayLog, L"2015-11-10 00:00:00", L"2015-11-20 23:59:59", {L"user_log_pay_2015_11"}},
      {&kx::kPayLog, L"2015-11-20 00:00:00", L"2015-12-10 23:59:59", {L"user_log_pay_2015_11", L"user_log_pay_2015_12"}},
      {&kx::kPayLog, L"2015-12-01 00:00:00", L"2016-01-31 23:59:59", {L"user_log_pay_2015_12", L"user_log_pay_2016_1"}},
      {&kx::kPayLog, L"2016-11-15 00:00:00", L"2017-02-01 23:59:59",
       {L"user_log_pay_2016_11", L"user_log_pay_2016_12", L"user_log_pay_2017_1", L"user_log_pay_2017_2"}},
      // ends exactly at the cut-off: not after it
      {&kx::kPayLog, L"2015-10-01 00:00:00", L"2015-12-01 00:00:00", {L"user_log_pay_2015_11"}},
      // lobby log: nothing older than December 2015 is kept
      {&kx::kLobbyLog, L"2015-10-01 00:00:00", L"2015-11-05 23:59:59", {L"user_log_lobby_2015_12"}},
      {&kx::kLobbyLog, L"2015-12-01 00:00:00", L"2016-01-05 23:59:59", {L"user_log_lobby_2015_12", L"user_log_lobby_2016_1"}},
      {&kx::kZeroPriceLog, L"2016-01-01 00:00:00", L"2016-04-02 23:59:59",
       {L"user_log_LingYuanGou_2016_3", L"user_log_LingYuanGou_2016_4"}},
      {&kx::kMatchLog, L"2016-07-30 00:00:00", L"2016-08-01 23:59:59", {L"user_log_match", L"user_log_match_2016_8"}},
      // end month before start month: nothing
      {&kx::kPayLog, L"2016-05-01 00:00:00", L"2016-03-01 23:59:59", {}},
  };
  // The bounds go into the failure message because the rows have no names of their own.
  for (const TableCase& c : cases)
    EXPECT_EQ(tablesFor(*c.family, c.start, c.end), c.expected) << zelk::toUtf8(c.start) << " .. " << zelk::toUtf8(c.end);
}

// An open end such as 9999-12-31 would otherwise name a table for every month of some eight
// thousand years. With now at 2016-11-20, a start in October 2016 gives two tables, October and
// November.
TEST_F(QueryConventions, TablesStopAtTheCurrentMonth) {
  struct Case {
    const wchar_t* start;
    const wchar_t* end;
    const wchar_t* now;
    std::vector<String> expected;
  };
  // Limiting the end to now must not turn a future start into a backwards range: March 2017 seen
  // from November 2016 still yields one table, while an end that really precedes the start month
  // yields none.
  const std::vector<Case> cases = {
      {L"2016-10-01 00:00:00", L"9999-12-31 23:59:59", L"2016-11-20 08:00:00",
       {L"user_log_pay_2016_10", L"user_log_pay_2016_11"}},
      // the same tables as a range that ends today
      {L"2016-10-01 00:00:00", L"2016-11-20 23:59:59", L"2016-11-20 08:00:00",
       {L"user_log_pay_2016_10", L"user_log_pay_2016_11"}},
      // now's month is read whole, however early in it now is
      {L"2016-10-01 00:00:00", L"2017-03-31 23:59:59", L"2016-11-01 00:00:01",
       {L"user_log_pay_2016_10", L"user_log_pay_2016_11"}},
      // spanning the cut-off into the future
      {L"2015-11-20 00:00:00", L"9999-12-31 23:59:59", L"2016-01-05 00:00:00",
       {L"user_log_pay_2015_11", L"user_log_pay_2015_12", L"user_log_pay_2016_1"}},
      // a range wholly to come reads its first month only
      {L"2017-03-05 00:00:00", L"9999-12-31 23:59:59", L"2016-11-20 08:00:00", {L"user_log_pay_2017_3"}},
      // backwards ranges stay empty
      {L"2017-03-05 00:00:00", L"2017-01-01 23:59:59", L"2016-11-20 08:00:00", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tablesFor(kx::kPayLog, c.start, c.end, c.now), c.expected) << zelk::toUtf8(c.start) << " .. "
                                                                         << zelk::toUtf8(c.end);
}

// The function takes its bounds as text, with or without a time of day, and adds behind what the
// list already holds. December 2015 to February 2016 crosses a year end and gives three names.
TEST_F(QueryConventions, MonthlyTablesAppendAndLogTheirCounts) {
  // Must exist before the call, or the lines logged by it would not be caught.
  kxtest::LogCapture log;
  std::vector<String> tables{L"user_log_pay_2015_11"};
  kx::appendMonthlyTables(tables, L"user_log_pay", L"2015-12-01 00:00:00", L"2016-02-10");
  EXPECT_EQ(tables, (std::vector<String>{L"user_log_pay_2015_11", L"user_log_pay_2015_12", L"user_log_pay_2016_1",
                                         L"user_log_pay_2016_2"}));
  // First the bounds as year and month, then the counts: three tables added, four in the list with
  // the one that was there before.
  EXPECT_EQ(log.texts(), (std::vector<String>{L"2015,12,2016,2", L"3,4"}));
}

TEST_F(QueryConventions, YearAndMonthAcceptBothSeparatorsAndNoLeadingZeros) {
  struct Case { const wchar_t* text; int year, month; };
  for (const Case& c : std::vector<Case>{{L"2016-8-1", 2016, 8}, {L"2016/12/01 10:00:00", 2016, 12},
                                         {L"2016-08", 2016, 8}, {L"garbage", 0, 0}}) {
    // Left without values on purpose of the garbage row: yearAndMonth has to write both outputs
    // even when it finds no date, since callers may pass variables like these.
    int y, m;
    kx::yearAndMonth(c.text, y, m);
    EXPECT_EQ(y, c.year) << zelk::toUtf8(c.text);
    EXPECT_EQ(m, c.month) << zelk::toUtf8(c.text);
  }
}

// Padding keeps the separator it finds, so 2016/8/1 8:5:3 becomes 2016/08/01 08:05:03. A missing
// time of day becomes midnight, a fraction of a second is kept, and the date form drops everything
// from the blank onwards.
TEST_F(QueryConventions, NormalisersPadOneDigitComponents) {
  struct Case { const wchar_t* in; const wchar_t* dateTime; const wchar_t* date; };
  const std::vector<Case> cases = {
      {L"2016-8-1", L"2016-08-01 00:00:00", L"2016-08-01"},
      {L"2016/8/1 8:5:3", L"2016/08/01 08:05:03", L"2016/08/01"},
      {L"2017-06-06 10:59:59.000", L"2017-06-06 10:59:59.000", L"2017-06-06"},
      {L"2016-8-1 0:0:0", L"2016-08-01 00:00:00", L"2016-08-01"},
      {L"2016-12-31 23:59:59", L"2016-12-31 23:59:59", L"2016-12-31"},
  };
  for (const Case& c : cases) {
    // Both functions change their argument in place, so each gets its own copy.
    String dt = c.in, d = c.in;
    kx::normaliseDateTime(dt);
    kx::normaliseDate(d);
    EXPECT_EQ(dt, c.dateTime) << zelk::toUtf8(c.in);
    EXPECT_EQ(d, c.date) << zelk::toUtf8(c.in);
  }
  // The date is what stands before the blank; with the blank in front, nothing is left.
  String leadingBlank = L" 2016-8-1";
  kx::normaliseDate(leadingBlank);
  EXPECT_EQ(leadingBlank, L"");
  // Two hundred digits without a separator: whatever becomes of such a text, the result stays
  // within 63 characters.
  String longText(200, L'1');
  kx::normaliseDateTime(longText);
  EXPECT_LE(longText.size(), 63u);
}

TEST_F(QueryConventions, DistinctCountIsExactAndCaseSensitive) {
  // Six entries with u2 twice make five distinct texts; case, a trailing blank and the empty text
  // each count as a difference. The hashing count must run first, because distinctCount below
  // rewrites the list.
  std::vector<String> ids{L"u2", L"u1", L"u2", L"U1", L"u1 ", L""};
  // Hashing leaves the list; many texts fill the table past its first size.
  EXPECT_EQ(kx::countDistinct(ids), 5);
  EXPECT_EQ(ids.size(), 6u);
  std::vector<String> many;
  // 5000 entries over 1234 names, so each name comes at least four times.
  for (int i = 0; i < 5000; ++i) many.push_back(zelk::wformat(L"user%d", i % 1234));
  EXPECT_EQ(kx::countDistinct(many), 1234);
  EXPECT_EQ(kx::countDistinct({}), 0);
  // Sorting leaves the distinct texts in order.
  EXPECT_EQ(kx::distinctCount(ids), 5);
  // Order is by character code: U (0x55) sorts before u (0x75), and a prefix before the longer
  // text.
  EXPECT_EQ(ids, (std::vector<String>{L"", L"U1", L"u1", L"u1 ", L"u2"}));

  // The streamed count holds each text once, packed: texts whose units pack
  // to several bytes, prefixes of each other and the empty text stay apart.
  kx::DistinctTexts stream;
  // Thirteen texts, of which u2, the empty text and U+0080 come twice, leaving ten.
  const std::vector<String> texts{L"u2", L"u1", L"u2", L"U1", L"u1 ", L"", L"\u0080", L"\u0100", L"\U0001F600",
                                  L"\U0001F600\U0001F600", L"u", L"", L"\u0080"};
  for (const String& t : texts) stream.add(t);
  EXPECT_EQ(stream.seen(), texts.size());
  EXPECT_EQ(stream.distinct(), 10u);
  // None of these names is among the ten, so distinct grows by 1234, while seen counts every add:
  // 13 + 5000.
  for (const String& t : many) stream.add(t);  // the table grows many times over
  EXPECT_EQ(stream.distinct(), 10u + 1234u);
  EXPECT_EQ(stream.seen(), texts.size() + many.size());
  // Decimal texts are held as their values: a leading zero, a sign, a blank
  // or more digits than a value keeps make a text of its own.
  kx::DistinctTexts numbers;
  // Twelve texts with 0, 7 and the nineteen-digit number repeated leave nine. Storing 07 or +7 as
  // the value 7 would merge texts that differ.
  for (const wchar_t* t : {L"0", L"00", L"7", L"07", L"7", L"+7", L"7 ", L"-7", L"999999999999999999",
                           L"1000000000000000000", L"1000000000000000000", L"0"})
    numbers.add(t);
  EXPECT_EQ(numbers.distinct(), 9u);
  // Values 3000000 to 3006999, each added two or three times, so growing the table must neither
  // lose a value nor store it again.
  for (int i = 0; i < 20000; ++i) numbers.add(std::to_wstring(3000000 + i % 7000));  // grows past three quarters
  EXPECT_EQ(numbers.distinct(), 9u + 7000u);
}

// The first bar divides the text and later bars vanish from the second half: a|b|c gives a and bc.
// Without a bar the whole text is the first half.
TEST_F(QueryConventions, SplitEventValueDropsEveryBar) {
  struct Case { const wchar_t* in; const wchar_t* first; const wchar_t* second; };
  for (const Case& c : std::vector<Case>{{L"a|b|c", L"a", L"bc"}, {L"abc", L"abc", L""}, {L"|x", L"", L"x"}, {L"", L"", L""}}) {
    String a, b;
    kx::splitEventValue(c.in, a, b);
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
  }
}

TEST_F(QueryConventions, UnionRepeatsParametersPerSelectAndOrdersOnce) {
  // Each SELECT carries its own question mark, so one bound value over two tables needs two
  // parameters. The ordering comes once at the end, where it applies to the whole union, and the
  // empty fragment adds no text.
  kx::Statement st = kx::unionOf({L"t_1", L"t_2"}, L"A,B", L"EventType = 'Pay'",
                                 {kx::SqlFragment(L" AND UserId = ?", {String(L"u")}), kx::SqlFragment{}},
                                 L" order by EventTime DESC");
  EXPECT_EQ(st.sql, L"SELECT A,B FROM t_1 WHERE EventType = 'Pay' AND UserId = ? union all "
                    L"SELECT A,B FROM t_2 WHERE EventType = 'Pay' AND UserId = ? order by EventTime DESC");
  EXPECT_EQ(st.params.size(), 2u);
  // No table: the ordering clause alone, which the database rejects.
  EXPECT_EQ(kx::unionOf({}, L"A", L"", {}, L" order by EventTime DESC").sql, L" order by EventTime DESC");
}

TEST_F(QueryConventions, ExclusionBindsItsValuesAndEmptyListsAddNothing) {
  EXPECT_TRUE(kx::exclusionCondition({}).empty());
  kx::SqlFragment f = kx::exclusionCondition({{L"1", L"2"}, {L"138"}});
  // In SQL, NULL not in (...) is unknown rather than true, so without the IS NULL branch rows
  // lacking a user or phone would be dropped too.
  EXPECT_EQ(f.text, L" AND (UserId IS NULL OR UserId not in (?,?)) AND (Phone IS NULL OR Phone not in (?))");
  // One parameter per question mark: two users and one phone. The values themselves never appear
  // in the text.
  EXPECT_EQ(f.params.size(), 3u);
}

// A date is joined with a time of day chosen by the caller. 2016-02-30 is well formed but no real
// day, and must be refused rather than rolled over into March.
TEST_F(QueryConventions, RequestDatesThatAreNotDatesNameTheField) {
  EXPECT_EQ(kx::requestInstant(L"m_strStartDate", L"2016-8-1", L"23:59:59"), at(L"2016-08-01 23:59:59"));
  for (const wchar_t* bad : {L"", L"-1", L"2016-13-01", L"yesterday", L"2016-02-30"}) {
    const auto message = kxtest::thrownMessage([&] { kx::requestInstant(L"m_strStartDate", bad, L"00:00:00"); });
    // ASSERT, because the message is dereferenced on the next line and is absent when nothing was
    // thrown.
    ASSERT_TRUE(message) << "accepted " << zelk::toUtf8(bad);
    EXPECT_NE(message->find(L"m_strStartDate"), String::npos);
  }
}

// The start day counts as the first: 7 days from August 10 end on August 16 at 23:59:59. Zero days
// end the evening before the start, which makes the range empty.
TEST_F(QueryConventions, DayCountsFromARequestStayInsideTheCalendar) {
  // The end of a range of days: what is refused names the field; 0 or less is an empty range.
  struct Case {
    const wchar_t* start;
    int32_t days;
    const wchar_t* end;    // nullptr: refused
    const wchar_t* error;
  };
  const std::vector<Case> cases = {
      {L"2016-08-10", 7, L"2016-08-16 23:59:59", nullptr},
      {L"2016-08-10", 36600, L"2116-10-24 23:59:59", nullptr},
      {L"2016-08-10", 36601, nullptr, L"m_iDays is more than 36600 days: 36601"},
      {L"2016-08-10", 2147483647, nullptr, L"m_iDays is more than 36600 days: 2147483647"},
      {L"9999-12-01", 31, L"9999-12-31 23:59:59", nullptr},
      {L"9999-12-01", 32, nullptr, L"m_iDays goes outside the years 1900-9999: 32"},
      {L"2016-08-10", 0, L"2016-08-09 23:59:59", nullptr},
      {L"2016-08-10", -1, L"2016-08-08 23:59:59", nullptr},
      // before the calendar: the empty range ends at its first instant
      {L"2016-08-10", -30000000, L"1900-01-01 00:00:00", nullptr},
      {L"2016-08-10", -2147483647 - 1, L"1900-01-01 00:00:00", nullptr},
      {L"1900-01-01", 0, L"1900-01-01 00:00:00", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zelk::toUtf8(c.start) + " + " + std::to_string(c.days));
    const int64_t start = at(c.start);
    // A row has either an end or an error. The String must be built from the error in the refused
    // branch only, as that pointer is null for accepted rows.
    if (c.end) {
      EXPECT_EQ(zelk::Time(kx::lastDayEnd(L"m_iDays", start, c.days)).convertToString(), c.end);
    } else {
      EXPECT_EQ(kxtest::thrownMessage([&] { kx::lastDayEnd(L"m_iDays", start, c.days); }), String(c.error));
    }
  }

  // Counts back from the instant, so a negative number goes forward: -31 from August 1 is
  // September 1.
  EXPECT_EQ(kx::requestDaysBefore(L"m_iLastMonthDays", at(L"2016-08-01"), 31), at(L"2016-07-01"));
  EXPECT_EQ(kx::requestDaysBefore(L"m_iLastMonthDays", at(L"2016-08-01"), -31), at(L"2016-09-01"));
  // 60000 days are about 164 years, which leads before 1900; -3000000 leads past 9999. The
  // smallest int32_t has no positive counterpart, so its sign can't be turned in 32 bits.
  for (int32_t days : {2147483647, -2147483647 - 1, 60000, -3000000})
    EXPECT_EQ(kxtest::thrownMessage([&] { kx::requestDaysBefore(L"m_iLastMonthDays", at(L"2016-08-01"), days); }),
              zelk::wformat(L"m_iLastMonthDays goes outside the years 1900-9999: %d", days));

  // Clamps instead of refusing: an instant inside is unchanged, and one second outside either edge
  // lands on that edge.
  EXPECT_EQ(kx::withinCalendar(at(L"2016-08-01")), at(L"2016-08-01"));
  EXPECT_EQ(kx::withinCalendar(at(L"1900-01-01") - 1), at(L"1900-01-01"));
  EXPECT_EQ(kx::withinCalendar(at(L"9999-12-31 23:59:59") + 1), at(L"9999-12-31 23:59:59"));
  EXPECT_EQ(zelk::Time(kx::withinCalendar(-185542587187200)).convertToString(), L"1900-01-01 00:00:00");
}

TEST_F(QueryConventions, TheProductFilterKeepsTheRowsOfItsProduct) {
  // The filter run on SQLite rows: LIKE for the channels, PATINDEX (with
  // SQL Server's rules: '_' is any one character, no leading '%' anchors at
  // the start) for the versions.
  kxtest::TempDir dir("korvex_product");
  kxtest::sqliteExec(dir.file("stats.db").string(),
                     "CREATE TABLE t(Channel TEXT, Version TEXT);"
                     "INSERT INTO t VALUES ('pelvaro-xiaomi', 'hollin_kiss_1.2'), ('v5-huawei', 'hollin_sports_tv_v2_3'),"
                     " ('v6-tcl', 'xhollin_kiss_1'), ('dangbei', 'hollin-kiss-9'), ('xpelvaro-a', 'hollin_sports_tv_v2'),"
                     " ('v7-box', 'hollinXsportsXtvXv2X');");
  // The stream is a temporary, closed at the end of this statement, so the file is fully written
  // before open reads it.
  std::ofstream(dir.file("stats.udl")) << "[oledb]\nProvider=SQLite;Data Source=stats.db\n";
  zelk::AdoDatabase db(zelk::currentThreadId());
  ASSERT_TRUE(db.open(L"File Name=" + zelk::StringHelper::utf8ToWide(dir.file("stats.udl").string())));
  const std::vector<String> all = {L"pelvaro-xiaomi", L"v5-huawei", L"v6-tcl", L"dangbei", L"xpelvaro-a", L"v7-box"};
  // Near misses show where each pattern is anchored. xpelvaro-a survives type 1 and is absent from
  // type 2, as its channel doesn't begin with pelvaro. Type 3 drops the version ending in v2,
  // which lacks the one further character the pattern wants. Type 4 keeps hollin-kiss-9, since '_'
  // matches a hyphen, but not xhollin_kiss_1. Types outside 1 to 4 filter nothing.
  const struct {
    int32_t productType;
    std::vector<String> kept;
  } cases[] = {
      {0, all},
      {1, {L"v5-huawei", L"v6-tcl", L"dangbei", L"xpelvaro-a", L"v7-box"}},
      {2, {L"pelvaro-xiaomi", L"v5-huawei", L"v6-tcl"}},
      {3, {L"v5-huawei", L"v7-box"}},
      {4, {L"pelvaro-xiaomi", L"dangbei"}},
      {5, all},
      {-7, all},
  };
  for (const auto& c : cases) {
    zelk::AdoRecordset rs;
    // WHERE 1 = 1 gives the filter a condition to extend, and also leaves a valid statement if it
    // is empty. Ordering by rowid returns the rows as inserted, which the expected lists rely on.
    db.execute(L"SELECT Channel FROM t WHERE 1 = 1 " + kx::productFilter(c.productType) + L" ORDER BY rowid", {}, rs);
    std::vector<String> kept;
    for (; !rs.isEof(); rs.moveNext()) {
      String channel;
      rs.getFieldValue(L"Channel", channel);
      kept.push_back(channel);
    }
    EXPECT_EQ(kept, c.kept) << "product type " << c.productType;
  }
}

// Works on the digits of the text and cuts the last two without rounding: 1905 gives 19. A single
// digit is a case of its own and gives 0.
TEST_F(QueryConventions, WholeUnitsCutTheHundredths) {
  EXPECT_EQ(kx::wholeUnits(L"19800"), L"198");
  EXPECT_EQ(kx::wholeUnits(L"1905"), L"19");
  EXPECT_EQ(kx::wholeUnits(L"99"), L"");  // nothing is left of a price under one unit
  EXPECT_EQ(kx::wholeUnits(L"7"), L"0");
}

}  // namespace
