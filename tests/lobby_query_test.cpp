// Lobby and account statistics (types 10, 11, 28, 35, 32, 34, 7) over the
// network, each test run twice: on a SQLite statistics database and on a
// real PostgreSQL server holding the same rows, so the figures worked out
// by hand prove the statements portable too.
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "db/query/query_helpers.h"
#include "proto/records.h"
#include "framework/zelk_time.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::LobbyRow;
using zelk::String;
using Strings = std::vector<String>;
using Ints = std::vector<int32_t>;

namespace {

const std::vector<std::string> kTables = {"user_log_lobby_2015_12", "user_log_lobby_2016_1", "user_log_lobby_2016_3",
                                          "user_log_lobby_2016_8", "user_log_lobby_2016_9"};

std::vector<LobbyRow> fixtureRows() {
  const std::string dec = "user_log_lobby_2015_12", mar = "user_log_lobby_2016_3", aug = "user_log_lobby_2016_8",
                    sep = "user_log_lobby_2016_9";
  return {
      // Online samples, per day: 08-01 {40}; 08-02 {100, 200}; 08-03 {301 (v4, at 08-02 23:59:59), 99 (v5)}.
      {aug, "2016-08-01 00:00:00", "Online", nullptr, "40"},
      {aug, "2016-08-02 00:00:00", "Online", nullptr, "100"},
      {aug, "2016-08-02 12:00:00", "Online", nullptr, " 200 "},
      {aug, "2016-08-02 23:59:59", "Online", nullptr, "301"},
      {aug, "2016-08-03 10:00:00", "Online", nullptr, "99", "v5"},
      {aug, "2016-08-04 10:00:00", "Online", nullptr, nullptr},                 // no value: skipped
      {aug, "2016-08-04 11:00:00", "Login", "u9", "7000"},                       // not a sample
      {aug, "2016-08-07 23:59:59", "Online", nullptr, "5000"},                  // last second of the range: not read
      // One day of hourly samples: two on 13:00 (v4 first), one just after 10:00.
      {aug, "2016-08-20 00:00:00", "Online", nullptr, "100"},
      {aug, "2016-08-20 10:00:01", "Online", nullptr, "7"},
      {aug, "2016-08-20 13:00:00", "Online", nullptr, "10"},
      {aug, "2016-08-20 13:00:00", "Online", nullptr, "20", "v5"},
      {aug, "2016-08-20 23:00:00", "Online", nullptr, "55"},
      {aug, "2016-08-20 23:59:59", "Online", nullptr, "66"},
      // Registrations.
      {mar, "2016-03-01 00:00:00", "Register", "r1"},
      {mar, "2016-03-01 23:59:59", "Register", "r2"},                           // counts on 03-02
      {mar, "2016-03-02 10:00:00", "Register", "r3", nullptr, "V8", "pelvaro-x"},
      {mar, "2016-03-02 23:59:59", "Register", "r4"},                           // not counted at all
      {mar, "2016-03-02 11:00:00", "Login", "r5"},
      {dec, "2015-12-05 10:00:00", "Register", "r6"},
      // One day of activity, 2016-08-15: u1 five times, u2 on V8, guest devices AA twice and BB.
      {aug, "2016-08-15 09:00:00", "Login", "u1"},
      {aug, "2016-08-15 10:00:00", "Logout", "u1"},
      {aug, "2016-08-15 11:00:00", "Login", "u1"},
      {aug, "2016-08-15 12:00:00", "Bind Phone", "u1", nullptr, "v4", "dangbei", "13800000001"},
      {aug, "2016-08-15 12:30:00", "Login", "u1"},
      {aug, "2016-08-15 13:00:00", "Login", "u2", nullptr, "V8", "pelvaro-x"},
      {aug, "2016-08-15 14:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "AA"},
      {aug, "2016-08-15 15:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "AA"},
      {aug, "2016-08-15 16:00:00", "Guest Login", nullptr, nullptr, "V8", "pelvaro-x", nullptr, "BB"},
      {aug, "2016-08-15 17:00:00", "Online", nullptr, "3"},                     // no user: nobody's activity
      {aug, "2016-08-14 23:59:59", "Login", "u3"},
      {aug, "2016-08-16 00:00:00", "Login", "u4"},
      // 2016-08-27: one user and one device, each written in two letter cases.
      {aug, "2016-08-27 09:00:00", "Login", "U7"},
      {aug, "2016-08-27 10:00:00", "Login", "u7"},
      {aug, "2016-08-27 11:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "aa:bb"},
      {aug, "2016-08-27 12:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "AA:BB"},
      // Phone binding, IDs in this order.
      {sep, "2016-09-01 00:00:00", "Bind Phone", "u1", nullptr, "v4", "dangbei", "13800000001", nullptr, "绑定手机"},
      {sep, "2016-09-02 12:00:00", "Unbind Phone", "kefu01", "u1", "v4", "dangbei", "13800000001", nullptr, "客服解绑手机"},
      {sep, "2016-09-03 00:00:00", "Bind Phone", "u2", nullptr, "v4", "dangbei", "13900000002", nullptr, "绑定手机"},
      {sep, "2016-09-03 00:00:01", "Bind Phone", "u3", nullptr, "v4", "dangbei", "13900000003", nullptr, "绑定手机"},
      {sep, "2016-09-02 08:00:00", "Bind Phone", "u4", nullptr, "v4", " dangbei ", "13700000004"},
  };
}

const char* kMonitorRows =
    "INSERT INTO System_Info_Log (ServerName, ServerNameCn, SystemInfo, CreateTime) VALUES"
    " ('web', '网站', 'CPU:10%', '2016-11-30 10:00:00'),"
    " ('System', '系统', '监控汇总', '2016-11-30 10:30:00'),"
    " ('db', ' 数据库 ', 'CPU:55%', '2016-11-30 10:05:00'),"
    " ('app', '应用', 'CPU:20%', '2016-11-30 10:01:00');";

enum class Backend { Sqlite, Postgres };

// A running server over one backend with the fixture's rows.
struct Environment {
  std::unique_ptr<kxtest::PostgresCluster> pg;
  std::unique_ptr<kxtest::ServerProcess> server;
  Backend backend;

  explicit Environment(Backend b) : backend(b) {
    server = std::make_unique<kxtest::ServerProcess>();
    const std::string rows = kxtest::lobbyInsertSql(fixtureRows()) + kMonitorRows;
    if (b == Backend::Sqlite) {
      const std::string db = server->path("statistics.db");
      kxtest::sqliteExec(db, kxtest::lobbyTablesSql(kTables, demodata::Dialect::Sqlite) + rows +
                                 // an insert that fails, for the MAC insert's stop at the first failure
                                 "CREATE TRIGGER refuse_bad BEFORE INSERT ON xAccount_tab WHEN NEW.WifiMac = 'BAD0000'"
                                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    } else {
      pg = std::make_unique<kxtest::PostgresCluster>();
      pg->start();
      pg->runSql(kxtest::lobbyTablesSql(kTables, demodata::Dialect::PostgreSql) + rows +
                 "ALTER TABLE xAccount_tab ADD CONSTRAINT refuse_bad CHECK (WifiMac <> 'BAD0000');");
      std::ifstream udl(pg->udlPath(), std::ios::binary);
      server->writeFile("Korvex.udl", std::string(std::istreambuf_iterator<char>(udl), {}));
    }
    server->start();
  }

  std::string query(const std::string& sql) const {
    return pg ? pg->runSql(sql) : kxtest::sqliteQuery(server->path("statistics.db"), sql);
  }
};

class LobbyQuery : public ::testing::TestWithParam<Backend> {
 protected:
  static void TearDownTestSuite() {
    for (auto& e : s_env) e.reset();
  }
  void SetUp() override {
    auto& env = s_env[static_cast<int>(GetParam())];
    if (!env) {
      try {
        env = std::make_unique<Environment>(GetParam());
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
    }
    m_env = env.get();
    m_env->server->connect(client);
  }
  kxtest::ServerProcess& server() { return *m_env->server; }
  // The log written after offset `from`, once it holds text (bounded wait).
  std::string logAfter(size_t from, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      std::string log = server().log().substr(from);
      if (log.find(text) != std::string::npos || i == 199) return log;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return {};
  }

  // A fresh connection of the given product type (kept per connection).
  void connectAs(kx::KorvexClient& own, int32_t productType) {
    server().connect(own);
    own.send(1, KX_SendProductType{productType});
  }

  KX_OnlineQuery_DaysOnline_Reply days(const wchar_t* start, int32_t n) { return days(client, start, n); }
  static KX_OnlineQuery_DaysOnline_Reply days(kx::KorvexClient& via, const wchar_t* start, int32_t n) {
    KX_OnlineQuery_DaysOnline_Request r;
    r.m_strStartDate = start;
    r.m_iDays = n;
    return via.call<KX_OnlineQuery_DaysOnline_Reply>(10, r);
  }
  static KX_OnlineQuery_Hours24Online_Reply hours(kx::KorvexClient& via, const wchar_t* day) {
    KX_OnlineQuery_Hours24Online_Request r;
    r.m_strStartDate = day;
    return via.call<KX_OnlineQuery_Hours24Online_Reply>(11, r);
  }
  KX_NewAddAccount_Reply newAccounts(const wchar_t* start, int32_t n) { return newAccounts(client, start, n, L""); }
  static KX_NewAddAccount_Reply newAccounts(kx::KorvexClient& via, const wchar_t* start, int32_t n,
                                            const wchar_t* channel) {
    KX_NewAddAccount_Request r;
    r.m_strStartDate = start;
    r.m_iDays = n;
    r.m_strChannel = channel;
    return via.call<KX_NewAddAccount_Reply>(28, r);
  }
  KX_ActivateAccount_Reply active(const wchar_t* day) { return active(client, day, L""); }
  static KX_ActivateAccount_Reply active(kx::KorvexClient& via, const wchar_t* day, const wchar_t* channel) {
    KX_ActivateAccount_Request r;
    r.m_strQueryDate = day;
    r.m_strChannel = channel;
    return via.call<KX_ActivateAccount_Reply>(35, r);
  }
  KX_BindPhoneInfo_Reply bind(int32_t type, const wchar_t* start, const wchar_t* end, const wchar_t* phone = L"",
                              const wchar_t* user = L"") {
    KX_BindPhoneInfo_Request r;
    r.m_iBindType = type;
    r.m_strStartDate = start;
    r.m_strEndDate = end;
    r.m_strPhone = phone;
    r.m_strUserId = user;
    return client.call<KX_BindPhoneInfo_Reply>(32, r);
  }

  static std::unique_ptr<Environment> s_env[2];
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  Environment* m_env = nullptr;
  kx::KorvexClient client;
};
std::unique_ptr<Environment> LobbyQuery::s_env[2];

TEST_P(LobbyQuery, DaysOnlineAveragesAndPeaksPerDayWindowNewestFirst) {
  auto r = days(L"2016-8-1", 7);
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-08-07", L"2016-08-06", L"2016-08-05", L"2016-08-04", L"2016-08-03",
                                  L"2016-08-02", L"2016-08-01"}));
  // 08-03 holds 301 (stamped 08-02 23:59:59) and 99; the 5000 of 08-07 23:59:59 is not read.
  EXPECT_EQ(r.m_vecAvgOnline, (Ints{0, 0, 0, 0, 200, 150, 40}));
  EXPECT_EQ(r.m_vecMaxOnline, (Ints{0, 0, 0, 0, 301, 200, 40}));
  ASSERT_EQ(r.m_vecAvgMaxRatio.size(), 7u);
  EXPECT_EQ(r.m_vecAvgMaxRatio[0], 0.0f);
  EXPECT_EQ(r.m_vecAvgMaxRatio[4], 200.0f / 301.0f);
  EXPECT_EQ(r.m_vecAvgMaxRatio[5], 0.75f);
  EXPECT_EQ(r.m_vecAvgMaxRatio[6], 1.0f);
  EXPECT_TRUE(server().waitForLog("第5条,日期:2016-08-03,平均在线人数:200,最高在线人数:301,在线平高比:0.664452"));
}

TEST_P(LobbyQuery, OnlineCountsFollowTheProductTypesEventType) {
  struct Case {
    int32_t productType;
    Ints avg;           // 08-03, 08-02, 08-01
    int32_t at13;       // type 11 on 2016-08-20 at 13:00
  };
  const std::vector<Case> cases = {
      {0, {200, 150, 40}, 20},  // both generations; of two samples on one instant the last read wins
      {1, {301, 150, 40}, 10},  // v4 only
      {2, {99, 0, 0}, 20},      // v5 only
      {3, {200, 150, 40}, 20},  // no event-type condition
  };
  for (const Case& c : cases) {
    kx::KorvexClient own;
    connectAs(own, c.productType);
    EXPECT_EQ(days(own, L"2016-08-01", 3).m_vecAvgOnline, c.avg) << c.productType;
    auto h = hours(own, L"2016-08-20");
    ASSERT_EQ(h.m_vecOnline.size(), 24u);
    EXPECT_EQ(h.m_vecOnline[13], c.at13) << c.productType;
  }
}

TEST_P(LobbyQuery, HoursOnlineTakesOnlySamplesOnTheFullHour) {
  auto r = hours(client, L"2016-08-20");
  EXPECT_EQ(r.m_Error, L"0");
  ASSERT_EQ(r.m_vecHour.size(), 24u);
  EXPECT_EQ(r.m_vecHour[0], L"2016-08-20 00:00:00");
  EXPECT_EQ(r.m_vecHour[23], L"2016-08-20 23:00:00");
  Ints expected(24, 0);
  expected[0] = 100;  // 10:00:01 is no full hour; 23:59:59 is past the day's last instant
  expected[13] = 20;
  expected[23] = 55;
  EXPECT_EQ(r.m_vecOnline, expected);
}

TEST_P(LobbyQuery, DaysOnlineEdgesOfTheRange) {
  // No day: a range inside one month gives empty lists ...
  auto none = days(L"2016-08-10", 0);
  EXPECT_EQ(none.m_Error, L"0");
  EXPECT_TRUE(none.m_vecDate.empty());
  // ... one that ends before its first month selects no table and fails.
  auto noTable = days(L"2016-08-01", 0);
  EXPECT_EQ(noTable.m_Error, L"no table for the date range");
  EXPECT_TRUE(noTable.m_vecDate.empty());
  // Wholly before the lobby log's cut-off: the December 2015 table alone, zero every day.
  auto before = days(L"2015-11-01", 10);
  EXPECT_EQ(before.m_Error, L"0");
  EXPECT_EQ(before.m_vecDate.front(), L"2015-11-10");
  EXPECT_EQ(before.m_vecMaxOnline, Ints(10, 0));
  // A start that is not a date, and a day count no list could hold, fail without a statement.
  EXPECT_EQ(days(L"yesterday", 3).m_Error, L"m_strStartDate is not a date: 'yesterday'");
  EXPECT_EQ(days(L"2016-08-01", 2000000000).m_Error, L"m_iDays is more than 36600 days: 2000000000");
}

TEST_P(LobbyQuery, NewAccountsPerDayFromTheOldestDaysMidnight) {
  auto r = newAccounts(L"2016-03-01", 2);
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-03-02", L"2016-03-01"}));
  EXPECT_EQ(r.m_vecNewAdd, (Ints{2, 1}));
  EXPECT_EQ(r.m_iTotalNewAdd, 3);
  EXPECT_TRUE(server().waitForLog("第1条,日期:2016-03-02,新增用户:2, "));

  struct Case {
    const char* name;
    int32_t productType;
    const wchar_t* channel;
    Ints counts;
  };
  const std::vector<Case> cases = {
      {"channel", 0, L"dangbei", {1, 1}},
      {"product type 5 requires V8", 5, L"", {1, 0}},
      {"product type 5 and a channel", 5, L"dangbei", {0, 0}},
      {"a channel value is bound, never statement text", 0, L"x' OR '1'='1", {0, 0}},
  };
  for (const Case& c : cases) {
    kx::KorvexClient own;
    connectAs(own, c.productType);
    auto got = newAccounts(own, L"2016-03-01", 2, c.channel);
    EXPECT_EQ(got.m_Error, L"0") << c.name;
    EXPECT_EQ(got.m_vecNewAdd, c.counts) << c.name;
  }
}

TEST_P(LobbyQuery, NewAccountsReadTheLobbyTablesByTheCutOff) {
  struct Case {
    const wchar_t* start;
    int32_t days;
    const char* caseLine;  // the rule's case
    const char* tables;    // the FROM part of the statement
    int32_t total;
  };
  const std::vector<Case> cases = {
      {L"2015-11-20", 21, "1", "FROM user_log_lobby_2015_12 WHERE", 1},
      {L"2015-11-01", 10, "3", "FROM user_log_lobby_2015_12 WHERE", 0},
      {L"2015-12-01", 40, "2", "FROM user_log_lobby_2016_1 WHERE", 1},
  };
  for (const Case& c : cases) {
    const size_t before = server().log().size();
    auto r = newAccounts(c.start, c.days);
    EXPECT_EQ(r.m_Error, L"0") << c.caseLine;
    EXPECT_EQ(r.m_iTotalNewAdd, c.total) << c.caseLine;
    EXPECT_EQ(static_cast<int32_t>(r.m_vecDate.size()), c.days);
    const std::string log = logAfter(before, "新增用户:");
    EXPECT_NE(log.find("] " + std::string(c.caseLine) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.tables), std::string::npos) << log;
  }
}

TEST_P(LobbyQuery, ActiveAccountsCountDistinctUsersAndGuestDevices) {
  struct Case {
    const char* name;
    int32_t productType;
    const wchar_t* channel;
    int32_t users, guests;
  };
  const std::vector<Case> cases = {
      {"all", 0, L"", 2, 2},
      {"channel", 0, L"pelvaro-x", 1, 1},
      {"product type 5 requires V8", 5, L"", 1, 1},
      {"product type 1 adds nothing", 1, L"", 2, 2},
  };
  for (const Case& c : cases) {
    kx::KorvexClient own;
    connectAs(own, c.productType);
    auto r = active(own, L"2016-08-15", c.channel);
    EXPECT_EQ(r.m_Error, L"0") << c.name;
    EXPECT_EQ(r.m_strDate, L"2016-08-15") << c.name;
    EXPECT_EQ(r.m_iActiveUser, c.users) << c.name;
    EXPECT_EQ(r.m_iActiveGuest, c.guests) << c.name;
  }
  auto quiet = active(L"2016-08-25");
  EXPECT_EQ(quiet.m_Error, L"0");
  EXPECT_EQ(quiet.m_strDate, L"2016-08-25");
  EXPECT_EQ(quiet.m_iActiveUser, 0);
  EXPECT_EQ(quiet.m_iActiveGuest, 0);
  // A failed statement still answers with the day (no table for December 2016).
  auto failed = active(L"2016-12-01");
  EXPECT_NE(failed.m_Error, L"0");
  EXPECT_EQ(failed.m_strDate, L"2016-12-01");
}

// The columns compare without regard to case on every backend, and so do
// the distinct counts over them.
TEST_P(LobbyQuery, ActiveAccountsCountIdsAndDevicesAsTheColumnsCompareThem) {
  auto r = active(L"2016-08-27");
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_iActiveUser, 1);   // U7 and u7
  EXPECT_EQ(r.m_iActiveGuest, 1);  // aa:bb and AA:BB
}

TEST_P(LobbyQuery, BindPhoneListsEventsLatestIdFirst) {
  auto binds = bind(1, L"2016-09-01", L"2016-09-02");
  EXPECT_EQ(binds.m_Error, L"0");
  // Up to the midnight after the last day, inclusive; the row inserted last has the highest ID.
  EXPECT_EQ(binds.m_vecEventTime, (Strings{L"2016-09-02 08:00:00", L"2016-09-03 00:00:00", L"2016-09-01 00:00:00"}));
  EXPECT_EQ(binds.m_vecUserId, (Strings{L"u4", L"u2", L"u1"}));
  EXPECT_EQ(binds.m_vecChannel, (Strings{L"dangbei", L"dangbei", L"dangbei"}));
  EXPECT_EQ(binds.m_vecPhone, (Strings{L"13700000004", L"13900000002", L"13800000001"}));
  EXPECT_EQ(binds.m_vecEventDescribe, (Strings{L"", L"绑定手机", L"绑定手机"}));

  auto unbind = bind(2, L"2016-09-01", L"2016-09-02", L"", L"u1");
  EXPECT_EQ(unbind.m_vecUserId, (Strings{L"u1"}));  // EventValue, the user whose phone was unbound
  EXPECT_EQ(unbind.m_vecEventDescribe, (Strings{L"客服解绑手机"}));
  EXPECT_TRUE(bind(2, L"2016-09-01", L"2016-09-02", L"", L"kefu01").m_vecEventTime.empty());

  auto both = bind(3, L"2016-09-01", L"2016-09-02");
  EXPECT_EQ(both.m_vecEventTime.size(), 4u);
  EXPECT_TRUE(both.m_vecUserId.empty());
  EXPECT_EQ(both.m_vecPhone.size(), 4u);

  EXPECT_EQ(bind(1, L"2016-09-01", L"2016-09-02", L"13900000002").m_vecUserId, (Strings{L"u2"}));
  auto injected = bind(3, L"2016-09-01", L"2016-09-02", L"' OR '1'='1");
  EXPECT_EQ(injected.m_Error, L"0");
  EXPECT_TRUE(injected.m_vecEventTime.empty());

  // Without both days there is no range to bound the tables: refused with a clear text.
  for (auto [start, end] : {std::pair{L"", L""}, std::pair{L"2016-09-01", L""}}) {
    auto r = bind(1, start, end);
    EXPECT_EQ(r.m_Error, L"m_strStartDate and m_strEndDate are both required");
    EXPECT_TRUE(r.m_vecEventTime.empty());
  }
}

TEST_P(LobbyQuery, ServerMonitorLeavesOutTheSystemRowsSortedByName) {
  auto r = client.call<KX_ServerSystemInfo_Reply>(34, KX_ServerSystemInfo_Request{});
  EXPECT_EQ(r.m_Error, L"0");
  ASSERT_EQ(r.m_vecSystemInfo.size(), 3u);
  EXPECT_EQ(r.m_vecSystemInfo[0].m_strServerName, L"app");
  EXPECT_EQ(r.m_vecSystemInfo[1].m_strServerName, L"db");
  EXPECT_EQ(r.m_vecSystemInfo[1].m_strServerNameCn, L"数据库");
  EXPECT_EQ(r.m_vecSystemInfo[1].m_strSystemInfo, L"CPU:55%");
  EXPECT_EQ(r.m_vecSystemInfo[1].m_strCreateTime, L"2016-11-30 10:05:00");
  EXPECT_EQ(r.m_vecSystemInfo[2].m_strServerName, L"web");
}

TEST_P(LobbyQuery, InsertMacStoresEachAddressAsSentAndStopsAtTheFirstFailure) {
  KX_InsertMac_Request ok;
  ok.m_vecMac = {L"AABBCCDDEEFF", L"';DELETE FROM xAccount_tab"};
  client.send(7, ok);
  // Type 7 is never answered: the next reply is the monitor's.
  auto next = client.call<KX_ServerSystemInfo_Reply>(34, KX_ServerSystemInfo_Request{});
  EXPECT_EQ(next.m_Error, L"0");
  EXPECT_TRUE(server().waitForLog("成功插入Mac"));
  EXPECT_EQ(m_env->query("SELECT Eth0Mac, WifiMac, DeviceID, activeDays, saving FROM xAccount_tab ORDER BY ID"),
            "0000000000000000|AABBCCDDEEFF0000|XXXXXXXXXXXXXXXX|0|0\n"
            "0000000000000000|';DELETE FROM xAccount_tab0000|XXXXXXXXXXXXXXXX|0|0");
  EXPECT_EQ(m_env->query("SELECT count(*) FROM xAccount_tab WHERE activeTime IS NOT NULL"), "2");

  const size_t before = server().log().size();
  KX_InsertMac_Request failing;
  failing.m_vecMac = {L"111111111111", L"BAD", L"333333333333"};
  client.send(7, failing);
  client.call<KX_ServerSystemInfo_Reply>(34, KX_ServerSystemInfo_Request{});
  ASSERT_TRUE(server().waitForLog("[InsertMac]"));
  EXPECT_EQ(server().log().find("成功插入Mac", before), std::string::npos);
  // The row before the failure stays; the address after it is not tried.
  EXPECT_EQ(m_env->query("SELECT WifiMac FROM xAccount_tab WHERE ID > 2 ORDER BY ID"), "1111111111110000");
  EXPECT_EQ(m_env->query("SELECT count(*) FROM xAccount_tab"), "3");
}

// The fast reader of row times gives what the framework's parser gives,
// across the hours a time zone skips or repeats too.
TEST(InstantReader, AgreesWithTheFrameworksParser) {
  const std::vector<const wchar_t*> texts = {
      L"2016-08-01 10:00:00", L"2016-08-01 10:59:59", L"2016-08-01 11:00:00", L"2016/08/01 11:30:05",
      L"2016-08-01 11:30:05.123", L"2016-8-1 1:2:3", L"2016-08-01", L"2016-02-30 10:00:00", L"2016-08-01 24:00:00",
      L"2016-08-01 10:60:00", L"2016-08-01 10:00:60", L"2016-08-01 10:00:00x", L"", L"not a time",
      L"2016-03-13 01:59:59", L"2016-03-13 02:30:00", L"2016-03-13 03:00:00", L"2016-11-06 01:30:00",
      L"2016-11-06 01:59:59", L"2016-11-06 02:00:00",
  };
  kxtest::TimeZoneGuard guard("Asia/Shanghai");
  for (const char* tz : {"Asia/Shanghai", "America/New_York"}) {
    guard.set(tz);
    kx::InstantReader reader;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass reads from the cached hours
      for (const wchar_t* text : texts) {
        zelk::Time expected;
        const bool ok = expected.convertFromString(text);
        int64_t got = 0;
        EXPECT_EQ(reader.read(text, got), ok) << tz << " " << zelk::toUtf8(text);
        if (ok) {
          EXPECT_EQ(got, expected.seconds()) << tz << " " << zelk::toUtf8(text);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LobbyQuery, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
