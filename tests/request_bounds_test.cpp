// Numbers and dates a client may send that no list, table list or log could
// hold, over a real server on SQLite: every type with a day count answers
// each day count of the table (its refusal, or a per-day list of the length
// asked for, possibly empty), and so do the other fields that drive date
// arithmetic or the table list. The server stays up, its log stays small, and
// the next request on the same connection is served.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/zelk_log.h"
#include "proto/catalogue.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tools/client/record_json.h"

namespace fs = std::filesystem;
using zelk::String;

namespace {

constexpr size_t kLogBound = 1 << 20;
// A day of a per-day reply writes one or two short lines.
constexpr size_t kLogPerDay = 400;

constexpr auto kSqlite = demodata::Dialect::Sqlite;
const char* const kNoTable = "no table for the date range";
const char* const kNoRows = "数据表中没有期待查询的数据";

// Types 10 and 28 run one statement over the whole range; the others one per day.
bool oneStatementForTheRange(int type) { return type == 10 || type == 28; }

// The months from (year, month) to the current one, as base_Y_M names.
std::vector<std::string> monthsUntilNow(const std::string& base, int year, int month) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::vector<std::string> names;
  for (; year * 12 + month <= (t.tm_year + 1900) * 12 + t.tm_mon + 1; month == 12 ? (month = 1, ++year) : ++month)
    names.push_back(base + "_" + std::to_string(year) + "_" + std::to_string(month));
  return names;
}

// What a test reads of a reply, in UTF-8 for readable failures: m_Error,
// the lengths of its lists and its days.
struct Answer {
  std::string error;
  std::set<size_t> listLengths;  // one length when the lists are parallel
  std::vector<std::string> dates;
};

template <class Rep>
Answer answerOf(const Rep& reply) {
  Answer a;
  if constexpr (requires { reply.m_Error; }) a.error = zelk::toUtf8(reply.m_Error);
  for (const auto& field : kx::toOrderedJson(reply))
    if (field.is_array()) a.listLengths.insert(field.size());
  if constexpr (requires { reply.m_vecDate; })
    for (const String& d : reply.m_vecDate) a.dates.push_back(zelk::toUtf8(d));
  return a;
}

class RequestBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = m_server.path("statistics.db");
    // The follow-up requests read August 2016; a range that starts in a
    // month to come reads that month alone; 1900 reads the older tables.
    const std::vector<std::string> lobby = {"user_log_lobby_2015_12", "user_log_lobby_2016_8", "user_log_lobby_2100_1",
                                            "user_log_lobby_9999_12"};
    kxtest::sqliteExec(db, kxtest::lobbyTablesSql(lobby, kSqlite) +
                               kxtest::matchTablesSql({"user_log_match", "user_log_match_2016_8"}, kSqlite));
    m_server.start();
    m_server.connect(m_client);
  }

  // Bytes in the server's log folder.
  size_t logBytes() {
    size_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(m_server.path("logs"))) bytes += entry.file_size();
    return bytes;
  }

  // A request of a type with a day count.
  Answer askDays(int type, const wchar_t* start, int32_t days) {
    Answer a;
    kx::withCatalogueEntry(type, [&](int, const char*, auto request, auto reply) {
      using Req = typename decltype(request)::type;
      using Rep = typename decltype(reply)::type;
      if constexpr (requires(Req r) { r.m_iDays; }) {
        Req r{};
        r.m_strStartDate = start;
        r.m_iDays = days;
        a = answerOf(m_client.call<Rep>(type, r));
      }
    });
    return a;
  }

  // A request given as JSON (record field names).
  Answer ask(int type, const std::string& fields) {
    Answer a;
    kx::withCatalogueEntry(type, [&](int, const char*, auto request, auto reply) {
      using Req = typename decltype(request)::type;
      using Rep = typename decltype(reply)::type;
      if constexpr (kx::IsRecord<Req>::value && kx::IsRecord<Rep>::value) {
        Req r{};
        kx::fromJson(nlohmann::json::parse(fields), r);
        a = answerOf(m_client.call<Rep>(type, r));
      }
    });
    return a;
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::ServerProcess m_server;
  kx::KorvexClient m_client;
};

TEST_F(RequestBounds, EveryDayCountIsAnsweredAndTheServerGoesOn) {
  std::vector<int> types;
  kx::forEachCatalogueEntry([&](int type, const char*, auto request, auto) {
    if constexpr (requires(typename decltype(request)::type r) { r.m_iDays; }) types.push_back(type);
  });
  ASSERT_EQ(types, (std::vector<int>{10, 16, 17, 18, 19, 21, 23, 24, 28}));

  const std::string tooMany = "m_iDays is more than 36600 days: ";
  struct Case {
    const wchar_t* start;
    int32_t days;
    std::string loopError;   // m_Error of the types with one statement per day
    std::string rangeError;  // m_Error of types 10 and 28
    size_t listed;           // days in the reply
    bool cheapOnly;          // only where a day runs no statement of its own (types 10, 16, 28)
  };
  const std::vector<Case> cases = {
      {L"2016-08-10", 2147483647, tooMany + "2147483647", tooMany + "2147483647", 0, false},
      {L"2016-08-10", 1000000, tooMany + "1000000", tooMany + "1000000", 0, false},
      {L"2016-08-10", 36601, tooMany + "36601", tooMany + "36601", 0, false},
      {L"2100-01-01", 36600, "0", "0", 36600, true},
      {L"9999-12-01", 31, "0", "0", 31, true},
      {L"9999-12-01", 32, "m_iDays goes outside the years 1900-9999: 32", "m_iDays goes outside the years 1900-9999: 32",
       0, false},
      {L"1900-01-01", 1, "0", "0", 1, false},
      {L"2016-08-10", 0, "0", "0", 0, false},
      {L"2016-08-10", -1, "0", "0", 0, false},
      // the empty range's end falls before its first month: no table (the range then selects none)
      {L"2016-08-10", -30000000, "0", kNoTable, 0, false},
      {L"2016-08-10", -2147483647 - 1, "0", kNoTable, 0, false},
  };
  for (int type : types) {
    m_server.settledLog();
    const size_t before = logBytes();
    size_t listedDays = 0;
    for (const Case& c : cases) {
      if (c.cheapOnly && type != 16 && !oneStatementForTheRange(type)) continue;
      SCOPED_TRACE("type " + std::to_string(type) + ", " + zelk::toUtf8(c.start) + " + " + std::to_string(c.days));
      const Answer a = askDays(type, c.start, c.days);
      EXPECT_EQ(a.error, oneStatementForTheRange(type) ? c.rangeError : c.loopError);
      EXPECT_EQ(a.listLengths, std::set<size_t>{c.listed});
      listedDays += c.listed;
      ASSERT_TRUE(m_server.running());
      // The same connection is served next.
      const Answer next = askDays(type, L"2016-08-10", 1);
      EXPECT_EQ(next.error, "0");
      EXPECT_EQ(next.dates, std::vector<std::string>{"2016-08-10"});
    }
    m_server.settledLog();
    EXPECT_LT(logBytes() - before, kLogBound + kLogPerDay * listedDays) << "type " << type;
  }
}

TEST_F(RequestBounds, OtherNumbersAndRangesStayInsideTheCalendarAndTheCurrentMonth) {
  const std::string db = m_server.path("statistics.db");
  std::vector<std::string> pay = monthsUntilNow("user_log_pay", 2015, 12);
  pay.push_back("user_log_pay_2015_11");
  kxtest::createPayTables(db, pay);
  std::vector<std::string> lobby = monthsUntilNow("user_log_lobby", 2016, 1);
  std::vector<std::string> match = monthsUntilNow("user_log_match", 2016, 9);
  kxtest::sqliteExec(db, kxtest::lobbyTablesSql(lobby, kSqlite) + kxtest::matchTablesSql(match, kSqlite) +
                             kxtest::zeroPriceTablesSql(monthsUntilNow("user_log_LingYuanGou", 2016, 3), kSqlite));

  const std::string whole = R"("m_strStartDate": "1900-01-01", "m_strEndDate": "9999-12-31")";
  struct Case {
    const char* name;
    int type;
    std::string fields;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"overview, last month of 31 days", 15,
       R"({"m_strToday": "2016-08-10", "m_strMonthStart": "2016-08-01", "m_iLastMonthDays": 31})", "0"},
      {"overview, last month before the calendar", 15,
       R"({"m_strToday": "2016-08-10", "m_strMonthStart": "2016-08-01", "m_iLastMonthDays": 2147483647})",
       "m_iLastMonthDays goes outside the years 1900-9999: 2147483647"},
      {"overview, last month after the calendar", 15,
       R"({"m_strToday": "2016-08-10", "m_strMonthStart": "2016-08-01", "m_iLastMonthDays": -2147483648})",
       "m_iLastMonthDays goes outside the years 1900-9999: -2147483648"},
      {"overview, the custom range of the whole calendar", 15,
       R"({"m_strToday": "2016-08-10", "m_strMonthStart": "2016-08-01", "m_iLastMonthDays": 31,
           "m_strBeginDate": "1900-01-01", "m_strEndDate": "9999-12-31"})", "0"},
      {"pay", 2, "{" + whole + "}", "0"},
      {"consumption", 3, "{" + whole + "}", "0"},
      {"gift cards", 5, "{" + whole + "}", "0"},
      {"match totals", 22, "{" + whole + "}", kNoRows},
      {"zero-price purchases", 26, "{" + whole + R"(, "m_iGoodsId": -1})", kNoRows},
      {"pay preferences, base day in the calendar's first month", 27,
       R"({"m_strBaseDate": "1900-01-05", "m_strStartDate": "1900-01-01", "m_strEndDate": "9999-12-31"})", "0"},
      {"phone bindings", 32, "{" + whole + R"(, "m_iBindType": 0})", "0"},
  };
  // Table counts, from appendMonthlyTables' "n,size" lines: at most every month since the first cut-off.
  const size_t mostTables = pay.size() + 1;
  // A query that logs the union after each added SELECT (type 32) writes one cut line per table.
  const size_t logBound = kLogBound + mostTables * (zelk::Log::kMaxQuotedText + 100);
  const std::regex countLine(R"(\] (-?\d+),(\d+)\n)");
  size_t counted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logFrom = m_server.settledLog().size();
    const size_t before = logBytes();
    EXPECT_EQ(ask(c.type, c.fields).error, c.error);
    ASSERT_TRUE(m_server.running());
    EXPECT_EQ(askDays(10, L"2016-08-10", 1).error, "0");  // the same connection is served next
    const std::string log = m_server.settledLog().substr(logFrom);
    EXPECT_LT(logBytes() - before, logBound);
    for (std::sregex_iterator it(log.begin(), log.end(), countLine), end; it != end; ++it, ++counted)
      EXPECT_LE(std::stoul((*it)[2].str()), mostTables) << (*it)[0].str();
  }
  EXPECT_GE(counted, cases.size() - 2) << "every case but the two refused ones selects tables";
}

}  // namespace
