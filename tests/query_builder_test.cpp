// The query builder on a real SQLite statistics file: the statements it
// assembles (one union or one per table, a fixed statement, the two kinds of
// bounds, no start day), and what it runs when it cannot run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <fstream>

#include "db/db_connection.h"
#include "db/query/query_builder.h"
#include "framework/zelk_system.h"
#include "framework/zelk_time.h"
#include "tests/support/log_capture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

using zelk::String;
using Texts = std::vector<String>;

namespace {

// The tests chain calls on a QueryBuilder and compare the SQL text and parameters it returns with
// literals written out by hand. The fixture writes a Data Link file and a SQLite database holding
// the August and September 2016 pay tables, and constructs the connection without opening it, so a
// test that needs the database calls openDb() first. The builder shares m_error and m_tables with
// the fixture: range() leaves the selected tables in one, a failing run() its message in the
// other. A hook on the connection notes executed statements in m_run, which tells assembling apart
// from running.
constexpr kx::QueryName kQuery{L"Read_Test", kx::ErrorLine::Comma};

// A parameter as text: texts as they are, numbers in decimal, instants in the time text form.
String paramText(const zelk::AdoValue& v) {
  if (const String* s = std::get_if<String>(&v)) return *s;
  if (const int32_t* n = std::get_if<int32_t>(&v)) return std::to_wstring(*n);
  // Whatever is neither text nor int32_t must be a Time here; std::get throws
  // std::bad_variant_access for another alternative, so a new parameter type needs its own branch
  // above.
  return std::get<zelk::Time>(v).convertToString();
}
Texts paramTexts(const zelk::AdoParams& params) {
  Texts out;
  for (const auto& p : params) out.push_back(paramText(p));
  return out;
}

class QueryBuilderTest : public ::testing::Test {
 protected:
  QueryBuilderTest() {
    // The relative Data Source has to lead to the stats.db created beside this file by the next
    // statement.
    std::ofstream(m_dir.file("stats.udl")) << "[oledb]\nProvider=SQLite;Data Source=stats.db\n";
    kxtest::createPayTables(m_dir.file("stats.db").string(), {"user_log_pay_2016_8", "user_log_pay_2016_9"});
    kx::DatabaseSettings settings;
    settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file("stats.udl").string());
    m_db.emplace(zelk::currentThreadId(), settings, L"Korvex.udl");
    m_db->setFaultHook(hook());
  }
  // Every statement run is noted in m_run.
  zelk::AdoDatabase::FaultHook hook() {
    // Returning None lets the statement go on to the real database, so the hook observes without
    // changing the outcome.
    return [this](const String& sql) {
      m_run.push_back(sql);
      return zelk::AdoFault::None;
    };
  }
  void openDb() { ASSERT_TRUE(m_db->open(m_db->dbUrl())); }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  // Declared before m_db, so the connection is destroyed before the directory that holds its
  // database file.
  kxtest::TempDir m_dir{"korvex_builder"};
  kxtest::LogCapture m_log;
  // Optional because the settings it is built from exist only in the constructor body, and because
  // a test can replace the connection.
  std::optional<Korvex_DBConnection> m_db;
  std::vector<String> m_tables;
  Texts m_run;  // every statement executed
  // L"0" means no error; a run that fails replaces it with a message.
  String m_error = L"0";
};

TEST_F(QueryBuilderTest, OneUnionOrOneStatementPerTable) {
  openDb();
  // Each call starts a new builder on the same m_tables. The second build must again give two
  // tables, so the names left by the first must not add to its selection.
  auto build = [&](bool perTable) {
    kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
    // A bare start day becomes 00:00:00 and a bare end day 23:59:59, so the whole of 2 September
    // is read; the one-digit month and day are padded.
    q.select(L"UserId,Channel").where(L"EventType = 'Pay'").range(kx::kPayLog, L"2016-08-15", L"2016-9-2",
                                                                   kx::Bounds::Inclusive);
    // Only the Channel condition may show up in the SQL: an empty value and a false andIf add
    // neither text nor parameter.
    q.andEquals(L"Channel", L"c1").andEquals(L"UserId", L"").andIf(false, {L" AND never = 1"});
    q.orderBy(L" order by EventTime DESC");
    if (perTable) q.perTable();
    return q.statements();
  };
  const String select = L"SELECT UserId,Channel FROM %s WHERE EventType = 'Pay' AND EventTime >= ? AND "
                        L"EventTime <= ? AND Channel = ?";
  const Texts params = {L"2016-08-15 00:00:00", L"2016-09-02 23:59:59", L"c1"};

  const auto one = build(false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].sql, zelk::wformat(select.c_str(), L"user_log_pay_2016_8") + L" union all " +
                            zelk::wformat(select.c_str(), L"user_log_pay_2016_9") + L" order by EventTime DESC");
  Texts twice = params;
  // Copied from params and not from twice itself, because insert must not be given a range of the
  // vector it is growing. Two SELECTs with three markers each need six values.
  twice.insert(twice.end(), params.begin(), params.end());
  EXPECT_EQ(paramTexts(one[0].params), twice);  // the parameters again for each SELECT

  const auto each = build(true);
  ASSERT_EQ(each.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Separate statements each carry their own ordering clause, whereas the union has it once at
    // its end.
    EXPECT_EQ(each[i].sql, zelk::wformat(select.c_str(), i ? L"user_log_pay_2016_9" : L"user_log_pay_2016_8") +
                               L" order by EventTime DESC");
    EXPECT_EQ(paramTexts(each[i].params), params);
  }
  EXPECT_TRUE(m_run.empty()) << "statements() runs nothing";
}

TEST_F(QueryBuilderTest, BoundsDecideTheComparisons) {
  openDb();
  const struct {
    kx::Bounds bounds;
    const wchar_t* condition;
  } cases[] = {
      {kx::Bounds::Inclusive, L" AND EventTime >= ? AND EventTime <= ?"},
      {kx::Bounds::Exclusive, L" AND EventTime > ? AND EventTime < ?"},
  };
  for (const auto& c : cases) {
    kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
    // Both cases bind the same two instants and differ in the operators alone: a row at exactly
    // 2016-08-01 00:00:00 meets the Inclusive condition but not the Exclusive one.
    q.select(L"UserId").where(L"1 = 1").range(kx::kPayLog, L"2016-08-01", L"2016-08-31", c.bounds);
    const auto st = q.statements();
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].sql, String(L"SELECT UserId FROM user_log_pay_2016_8 WHERE 1 = 1") + c.condition);
    EXPECT_EQ(paramTexts(st[0].params), (Texts{L"2016-08-01 00:00:00", L"2016-08-31 23:59:59"}));
  }
}

TEST_F(QueryBuilderTest, AFixedStatementRunsAsItStands) {
  openDb();
  kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
  q.select(L"UserId").range(kx::kPayLog, L"2016-08-01", L"2016-09-30", kx::Bounds::Inclusive);
  // The range above covers two tables and perTable() asks for one statement each, yet the fixed
  // text must win over both and carry none of the range's parameters.
  q.statement(L"SELECT count(*) AS n FROM user_log_pay_2016_9").perTable();
  const auto st = q.statements();
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].sql, L"SELECT count(*) AS n FROM user_log_pay_2016_9");
  EXPECT_TRUE(st[0].params.empty());
  int rows = 0;
  // count(*) gives one row even for an empty table, so rows ends at 1 only if the callback saw
  // exactly one row with n equal to 0.
  EXPECT_TRUE(q.run([&](const kx::Row& row) { rows += row.number(L"n") == 0; }));
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(m_run, Texts{L"SELECT count(*) AS n FROM user_log_pay_2016_9"});
}

TEST_F(QueryBuilderTest, NoStartDayReadsEveryTableToTheCurrentMonthWithoutATimeCondition) {
  openDb();
  kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
  q.select(L"UserId").where(L"EventType = 'Pay'").range(kx::kPayLog, L"", L"", kx::Bounds::Inclusive).perTable();
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  Texts expected{L"user_log_pay_2015_11"};
  // y * 12 + m numbers the months in one sequence, so December 2015 (24192) is followed by January
  // 2016 (24193). tm_year counts from 1900 and tm_mon from 0, hence the corrections on the right.
  for (int y = 2015, m = 12; y * 12 + m <= (t.tm_year + 1900) * 12 + t.tm_mon + 1; m == 12 ? (m = 1, ++y) : ++m)
    expected.push_back(zelk::wformat(L"user_log_pay_%d_%d", y, m));
  // The tables are known as soon as range() returns, before statements() is called.
  EXPECT_EQ(m_tables, expected);
  const auto st = q.statements();
  ASSERT_EQ(st.size(), expected.size());
  for (size_t i = 0; i < st.size(); ++i) {
    EXPECT_EQ(st[i].sql, L"SELECT UserId FROM " + expected[i] + L" WHERE EventType = 'Pay'");
    EXPECT_TRUE(st[i].params.empty());
  }
}

TEST_F(QueryBuilderTest, EachAddedSelectIsLoggedCutShort) {
  // Every pay table up to this month, each SELECT logged with the union so
  // far: without the cut the lines would grow with the square of the tables.
  openDb();
  kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
  q.select(L"EventTime,UserId,Channel,GoodsName,UserNick,GoodsPrice").where(L"EventType = 'Pay'")
      .range(kx::kPayLog, L"", L"", kx::Bounds::Inclusive)
      .logEachSelect();
  q.run([](const kx::Row&) {});  // most of these tables do not exist: the statement fails after the lines
  size_t lines = 0, longest = 0, cut = 0;
  for (const String& text : m_log.texts(zelk::LogLevel::Message)) {
    // rfind with position 0 tests for a prefix without searching the rest of the text.
    if (text.rfind(L"strSql = ", 0) != 0) continue;
    ++lines;
    longest = std::max(longest, text.size());
    cut += text.find(L" characters)") != String::npos;
  }
  EXPECT_EQ(lines, m_tables.size() + 1);  // one per SELECT, one for the statement
  EXPECT_GT(cut, 0u) << "the union must outgrow the cut for this test to mean anything";
  // The 64 characters leave room for the prefix and the note that marks a cut.
  EXPECT_LE(longest, zelk::Log::kMaxQuotedText + 64);
}

TEST_F(QueryBuilderTest, WhatCannotRunRunsNothing) {
  struct Case {
    const char* name;
    bool open;
    const wchar_t* startDay;
    const wchar_t* errorMentions;
  };
  // The end day passed below is no date in any case, so the first case also shows that a bad start
  // day is the one reported.
  const Case cases[] = {
      {"start day that is not a date", true, L"2016-13-01", L"m_strStartDate"},
      {"end day that is not a date", true, L"2016-08-01", L"m_strEndDate"},
      {"lost connection", false, L"2016-08-01", L"数据库连接失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_db.reset();
    kx::DatabaseSettings settings;
    settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file(c.open ? "stats.udl" : "absent.udl").string());
    m_db.emplace(zelk::currentThreadId(), settings, L"Korvex.udl");
    // The hook belongs to the connection object, so the replacement needs it set again.
    m_db->setFaultHook(hook());
    if (c.open) openDb();
    m_run.clear();
    m_log.clear();
    // Reset so that a message from the previous case cannot satisfy the search below.
    m_error = L"0";
    kx::QueryBuilder q(*m_db, kQuery, m_error, m_tables);
    q.select(L"UserId").range(kx::kPayLog, c.startDay, L"yesterday", kx::Bounds::Inclusive);
    bool finished = false;
    EXPECT_FALSE(q.run([](const kx::Row&) {}, [&] { finished = true; }));
    EXPECT_FALSE(finished);
    EXPECT_NE(m_error.find(c.errorMentions), String::npos) << zelk::toUtf8(m_error);
    // front() on an empty vector would be undefined, but the streamed text is evaluated only when
    // the expectation fails, and then m_run has an element.
    EXPECT_TRUE(m_run.empty()) << zelk::toUtf8(m_run.front());
    EXPECT_FALSE(m_log.errors().empty());
  }
}

}  // namespace
