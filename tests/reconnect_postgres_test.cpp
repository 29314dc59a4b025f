// The statistics connection over ODBC to a real PostgreSQL server: a stream
// of pay-behaviour requests keeps being answered while the server is down,
// and answers resume once it is back.
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using zelk::String;

namespace {

constexpr int kReattemptMs = 500;

class ReconnectPostgres : public ::testing::Test {
 protected:
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  void SetUp() override {
    pg.start();
    const std::string table = "user_log_pay_2016_8";
    pg.runSql(kxtest::postgresPayTableSql(
                  table,
                  "('2016-08-02 10:00:00', 'Pay', 'Finish', 'u1', 'dangbei', 1000, '十钻', 'n', 1, '501', 'a|b', 'd'),"
                  "('2016-08-03 10:00:00', 'Pay', 'Finish_Ali', 'u2', 'pelvaro-x', 19800, '百钻', 'n', 0, '505', 'c', 'd')") +
              "UPDATE " + table + " SET Version = CASE WHEN UserId = 'u1' THEN 'hollin_kiss_2.1' ELSE 'hollin_sports_tv_v2_1' END;");
    std::ifstream udl(pg.udlPath(), std::ios::binary);
    server.writeFile("Korvex.udl", std::string(std::istreambuf_iterator<char>(udl), {}));
    server.setIni("Database", "ReattemptTime=" + std::to_string(kReattemptMs));
    server.start();
    server.connect(client);
  }

  KX_Payment_Pay_Reply ask() {
    KX_Payment_Pay_Request r;
    r.m_strStartDate = L"2016-08-01";
    r.m_strEndDate = L"2016-08-31";
    r.m_strUserId = L"u2";
    return client.call<KX_Payment_Pay_Reply>(2, r);
  }

  kxtest::PostgresCluster pg;
  kxtest::ServerProcess server;
  kx::KorvexClient client;
};

TEST_F(ReconnectPostgres, RequestsAreAnsweredWhileTheDatabaseIsDownAndResumeAfter) {
  auto up = ask();
  ASSERT_EQ(up.m_Error, L"0");
  EXPECT_EQ(up.m_iTotalCount, 1);
  EXPECT_EQ(up.m_iTotalMoney, 198);
  EXPECT_EQ(up.m_vecPayType, (std::vector<String>{L"支付宝支付"}));
  // Bound text and timestamps reach PostgreSQL as typed values.
  EXPECT_EQ(up.m_vecEventTime, (std::vector<String>{L"2016-08-03 10:00:00"}));

  // The same statements run unchanged on PostgreSQL, PATINDEX included.
  kx::KorvexClient kiss;
  server.connect(kiss);
  kiss.send(1, KX_SendProductType{4});
  KX_Payment_Pay_Request byVersion;
  byVersion.m_strStartDate = L"2016-08-01";
  byVersion.m_strEndDate = L"2016-08-31";
  byVersion.m_strChannel = L"dangbei";
  auto kissReply = kiss.call<KX_Payment_Pay_Reply>(2, byVersion);
  EXPECT_EQ(kissReply.m_Error, L"0");
  EXPECT_EQ(kissReply.m_iTotalCount, 1);  // the row whose Version begins "hollin_kiss_"

  pg.stop();
  for (int i = 0; i < 10; ++i) {
    auto down = ask();
    EXPECT_NE(down.m_Error, L"0") << i;
    EXPECT_EQ(down.m_iTotalCount, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(server.settledLog().find("数据库连接失败"), std::string::npos);

  pg.start();
  // The lost connection is reopened by the next attempt, at most ReattemptTime later.
  std::this_thread::sleep_for(std::chrono::milliseconds(kReattemptMs + 300));
  auto first = ask();
  auto back = first.m_Error == L"0" ? first : ask();
  EXPECT_EQ(back.m_Error, L"0") << zelk::toUtf8(first.m_Error);
  EXPECT_EQ(back.m_iTotalCount, 1);
  // The credentials of the Data Link file never reach the log.
  EXPECT_EQ(server.settledLog().find(pg.password()), std::string::npos);
}

// Every served type once on the logged-in connection; each must be answered.
// True when the statistics database answered type 2 without error.
bool askEveryType(kx::KorvexClient& c) {
  c.send(1, KX_SendProductType{0});  // never answered
  KX_Payment_Pay_Request pay;
  pay.m_strStartDate = L"2016-08-01";
  pay.m_strEndDate = L"2016-08-31";
  const bool statsUp = c.call<KX_Payment_Pay_Reply>(2, pay).m_Error == L"0";
  c.call<KX_QueryCondition_Reply>(12, kx::NoRecord{});
  KX_Login_Request login;
  login.m_strAccount = L"tester";
  login.m_strPassword = L"s3cret-pass";
  EXPECT_TRUE(c.call<KX_Login_Reply>(13, login).m_bSuccess);
  KX_CheckVersion_Request version;
  version.m_strVersion = L"1.0";
  c.call<KX_CheckVersion_Reply>(14, version);
  KX_OverviewPay_Request overview;
  overview.m_strToday = L"2016-08-10";
  overview.m_strMonthStart = L"2016-08-01";
  overview.m_iLastMonthDays = 31;
  c.call<KX_OverviewPay_Reply>(15, overview);
  c.call<KX_SelectChannel_Reply>(29, kx::NoRecord{});
  KX_HandleSelectChannel_Request unchanged;
  unchanged.m_iHandleType = 3;  // saves the file as it is
  EXPECT_EQ(c.call<KX_HandleSelectChannel_Reply>(30, unchanged).m_Error, L"0");
  KX_CardQuery_Request card;
  card.m_strCardNum = L"C001";
  c.call<KX_CardQuery_Reply>(31, card);
  c.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{});
  return statsUp;
}

TEST_F(ReconnectPostgres, EveryTypeIsAnsweredThroughAStopAKillAndARestart) {
  ASSERT_TRUE(askEveryType(client));
  struct Fault {
    const char* name;
    std::function<void()> make;  // leaves the database down, or back already (restart)
  };
  const Fault faults[] = {
      {"stop", [&] { pg.stop(); }},
      {"kill -9", [&] { pg.kill(); }},
      {"restart", [&] { pg.restart(); }},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    f.make();
    // A stream of every type while the database is down (or has just dropped every connection).
    for (int i = 0; i < 5; ++i) askEveryType(client);
    if (!pg.running()) {
      EXPECT_FALSE(askEveryType(client));
      pg.start();
    }
    // Back within ReattemptTime plus one request: the first request after it may still find the
    // connection lost, the next one is answered from the database.
    std::this_thread::sleep_for(std::chrono::milliseconds(kReattemptMs + 300));
    const bool first = askEveryType(client);
    EXPECT_TRUE(first || askEveryType(client));
    ASSERT_TRUE(server.running());
  }
  EXPECT_EQ(server.log().find(pg.password()), std::string::npos);
}

}  // namespace
