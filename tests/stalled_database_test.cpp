// A statistics database that accepts and then never answers (PostgreSQL
// behind a proxy that stops forwarding): the request in flight is answered
// with the time-out text by the server's own deadline, while the other
// connections are served throughout.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stalling_proxy.h"
#include "tests/support/stats_fixture.h"

using zelk::String;

namespace {

class StalledDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    pg.start();
    const std::string table = "user_log_pay_2016_8";
    pg.runSql(kxtest::postgresPayTableSql(
        table, "('2016-08-02 10:00:00', 'Pay', 'Finish', 'u1', 'dangbei', 1000, '十钻', 'n', 1, '501', 'a|b', 'd')"));
    proxy.emplace(pg.port());
    // The statistics Data Link reaches the database through the proxy.
    const std::string init = std::regex_replace(pg.initString(pg.password()), std::regex("Port=[0-9]+"),
                                                "Port=" + std::to_string(proxy->port()));
    std::ifstream udl(pg.writeUdl("proxied.udl", init), std::ios::binary);
    server.writeFile("Korvex.udl", std::string(std::istreambuf_iterator<char>(udl), {}));
    server.setIni("Database", "QueryTimeout=1");
    server.start();
  }
  void TearDown() override {
    proxy->thaw();  // lets the stuck calls end, so the server stops in order
  }

  static KX_Payment_Pay_Request august() {
    KX_Payment_Pay_Request r;
    r.m_strStartDate = L"2016-08-01";
    r.m_strEndDate = L"2016-08-31";
    return r;
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::PostgresCluster pg;
  std::optional<kxtest::StallingProxy> proxy;
  kxtest::ServerProcess server;
};

TEST_F(StalledDatabase, TheRequestInFlightGetsTheTimeOutAndOthersAreServed) {
  kx::KorvexClient asking, other;
  server.connect(asking);
  server.connect(other);
  asking.setTimeout(std::chrono::seconds(60));
  ASSERT_EQ(asking.call<KX_Payment_Pay_Reply>(2, august()).m_iTotalMoney, 10) << "answered through the proxy";
  // Every worker has its statistics connection open before the database stalls.
  const std::string others = "SELECT count(*) FROM pg_stat_activity WHERE usename = '" +
                             std::string(kxtest::PostgresCluster::kUser) + "' AND pid <> pg_backend_pid()";
  for (int i = 0; i < 300 && std::stoi(pg.runSql(others)) < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(std::stoi(pg.runSql(others)), 4);

  proxy->freeze();
  asking.send(2, august());
  // Meanwhile other connections are served: the version check, and the office database's card batches.
  KX_CheckVersion_Request version;
  version.m_strVersion = L"1.0";
  EXPECT_FALSE(other.call<KX_CheckVersion_Reply>(14, version).m_strCurrentVersion.empty());
  EXPECT_EQ(other.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{}).m_Error, L"0");

  const auto stuck = asking.receiveRecord<KX_Payment_Pay_Reply>(2);
  EXPECT_NE(stuck.m_Error.find(L"ran past QueryTimeout = 1 s and was stopped. (request type 2)"), String::npos)
      << zelk::toUtf8(stuck.m_Error);
  EXPECT_TRUE(server.waitForLog("the database call did not return after it was stopped"));
  // The connection goes on: its next request that needs no statistics is answered.
  EXPECT_EQ(asking.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{}).m_Error, L"0");
}

}  // namespace
