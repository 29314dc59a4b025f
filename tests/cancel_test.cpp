// A connection's cancel (type 100) in a running server: it interrupts the
// statement of the connection's running request and keeps its waiting ones
// from running, each answered with "查询已取消" in its place; the cancel's
// own answer comes after them; the connection stays logged in; a cancel with
// nothing running stops nothing, also not the next request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::ServerProcess;

namespace {

class Cancel : public ::testing::Test {
 protected:
  // August's pay "table" counts to a billion before it gives its (no) rows;
  // September answers with 3 yuan.
  static void fill(ServerProcess& s) {
    const std::string stats = s.path("statistics.db");
    kxtest::createPayTables(stats, {"user_log_pay_2016_9"});
    kxtest::insertPay(stats, {{"user_log_pay_2016_9", "2016-09-01 00:00:00", "Finish", "u6", "dangbei", 300}});
    kxtest::createEndlessPayView(stats, "user_log_pay_2016_8", "user_log_pay_2016_9");
    s.setIni("Database", "QueryTimeout=0");  // nothing but a cancel ends the endless statement
  }
  void SetUp() override { fill(server); }
  static KX_Payment_Pay_Request endless() { return kxtest::payRequest(L"2016-08-01", L"2016-08-31"); }
  static KX_Payment_Pay_Request september() { return kxtest::payRequest(L"2016-09-01", L"2016-09-30"); }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  ServerProcess server;
};

TEST_F(Cancel, StopsTheRunningStatementAndTheWaitingQueriesAndKeepsTheSessionLoggedIn) {
  struct Case {
    const char* workers;
    int waiting;  // queries sent behind the endless one
  };
  for (const Case& c : {Case{"Workers=1", 0}, Case{"Workers=1", 2}, Case{"Workers=3", 0}, Case{"Workers=3", 2}}) {
    SCOPED_TRACE(std::string(c.workers) + ", waiting " + std::to_string(c.waiting));
    ServerProcess s;
    fill(s);
    s.setIni("Korvex Server", c.workers);
    s.start();
    kx::KorvexClient client;
    s.connect(client);
    client.setTimeout(std::chrono::seconds(20));
    client.send(2, endless());
    for (int i = 0; i < c.waiting; ++i) client.send(2, september());
    // A free worker takes the request at once; the pause lets its statement
    // start (a request's lines are written when it ends, so none tells).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.send(kx::kCancelType, kx::NoRecord{});
    // Each stopped query is answered in its place, then the cancel.
    for (int i = 0; i <= c.waiting; ++i) {
      const auto stopped = client.receiveRecord<KX_Payment_Pay_Reply>(2);
      EXPECT_EQ(stopped.m_Error, L"查询已取消") << "reply " << i << ": " << zelk::toUtf8(stopped.m_Error);
      EXPECT_TRUE(stopped.m_vecUserId.empty());
    }
    const auto cancel = client.receiveRecord<KX_Cancel_Reply>(kx::kCancelType);
    EXPECT_EQ(cancel.m_Error, L"0");
    EXPECT_EQ(cancel.m_iStopped, 1 + c.waiting);
    EXPECT_TRUE(s.waitForLog("cancelled its request of type 2: its statement is stopped")) << s.log();
    // Still logged in, and the worker serves again.
    const auto next = client.call<KX_Payment_Pay_Reply>(2, september());
    EXPECT_EQ(next.m_Error, L"0");
    EXPECT_EQ(next.m_iTotalMoney, 3);
  }
}

TEST_F(Cancel, WithNothingRunningStopsNothingAndLeavesTheNextQueryAlone) {
  server.start();
  kx::KorvexClient anonymous, client;
  server.connect(anonymous, false);
  server.connect(client);
  // Served before a login: it touches only its own connection.
  for (kx::KorvexClient* c : {&anonymous, &client}) {
    const auto cancel = c->call<KX_Cancel_Reply>(kx::kCancelType, kx::NoRecord{});
    EXPECT_EQ(cancel.m_Error, L"0");
    EXPECT_EQ(cancel.m_iStopped, 0);
  }
  const auto next = client.call<KX_Payment_Pay_Reply>(2, september());
  EXPECT_EQ(next.m_Error, L"0");
  EXPECT_EQ(next.m_iTotalMoney, 3);
  // Another connection's cancel leaves this one's query running to its end.
  kx::KorvexClient other;
  server.connect(other);
  client.send(2, september());
  EXPECT_EQ(other.call<KX_Cancel_Reply>(kx::kCancelType, kx::NoRecord{}).m_iStopped, 0);
  EXPECT_EQ(client.receiveRecord<KX_Payment_Pay_Reply>(2).m_iTotalMoney, 3);
}

}  // namespace
