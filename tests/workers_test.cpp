// The query workers in a running server: a query of one connection holds
// neither the cheap requests nor the queries of others, one connection's
// replies keep its request order, a closed connection's statement is
// stopped, and each request's log lines stay one block.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::ServerProcess;
using zelk::String;

namespace {

class Workers : public ::testing::Test {
 protected:
  // August's pay "table" counts to a billion before it gives its (no)
  // rows: a statement that runs until it is stopped. September answers.
  void SetUp() override {
    const std::string stats = server.path("statistics.db");
    kxtest::createPayTables(stats, {"user_log_pay_2016_9"});
    kxtest::insertPay(stats, {{"user_log_pay_2016_9", "2016-09-01 00:00:00", "Finish", "u6", "dangbei", 300}});
    kxtest::createEndlessPayView(stats, "user_log_pay_2016_8", "user_log_pay_2016_9");
  }
  static KX_Payment_Pay_Request pay(const wchar_t* start, const wchar_t* end) {
    KX_Payment_Pay_Request r;
    r.m_strStartDate = start;
    r.m_strEndDate = end;
    return r;
  }
  static KX_CheckVersion_Request version() {
    KX_CheckVersion_Request r;
    r.m_strVersion = L"1.0";
    return r;
  }
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  ServerProcess server;
};

TEST_F(Workers, AnEndlessQueryHoldsNeitherCheapRequestsNorOtherQueriesAndStopsWhenItsClientGoes) {
  server.setIni("Database", "QueryTimeout=0");  // nothing but the closing ends it
  server.start();
  kx::KorvexClient heavy, light, other;
  server.connect(heavy);
  server.connect(light, false);
  server.connect(other);
  heavy.send(2, pay(L"2016-08-01", L"2016-08-31"));
  // The endless statement runs; a check-version and another connection's query are answered meanwhile.
  EXPECT_FALSE(light.call<KX_CheckVersion_Reply>(14, version()).m_strCurrentVersion.empty());
  const auto september = other.call<KX_Payment_Pay_Reply>(2, pay(L"2016-09-01", L"2016-09-30"));
  EXPECT_EQ(september.m_Error, L"0");
  EXPECT_EQ(september.m_iTotalMoney, 3);
  // The client that asked goes: its statement is stopped, and the worker
  // serves again. (A free worker takes a request at once; the pause only
  // makes sure the statement runs before the close, which would otherwise
  // just drop it unrun.)
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  heavy.close();
  EXPECT_TRUE(server.waitForLog("its running statement is stopped"));
  EXPECT_EQ(other.call<KX_Payment_Pay_Reply>(2, pay(L"2016-09-01", L"2016-09-30")).m_iTotalMoney, 3);
}

TEST_F(Workers, OneConnectionsRepliesKeepItsRequestOrder) {
  server.setIni("Database", "QueryTimeout=1");
  server.start();
  kx::KorvexClient c;
  server.connect(c);
  // A query stopped at the time-out, then requests that could have been answered at once.
  c.send(2, pay(L"2016-08-01", L"2016-08-31"));
  c.send(14, version());
  c.send(2, pay(L"2016-09-01", L"2016-09-30"));
  c.send(12, kx::NoRecord{});
  std::vector<int32_t> order;
  for (int i = 0; i < 4; ++i) {
    CCmdKorvexReply r;
    c.receive(r);
    order.push_back(r.m_type);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 14, 2, 12}));
}

TEST_F(Workers, TheLinesOfRequestsServedSideBySideAreNotInterleaved) {
  server.setIni("Database", "QueryTimeout=1");
  server.start();
  std::vector<std::unique_ptr<kx::KorvexClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<kx::KorvexClient>());
    server.connect(*clients.back());
  }
  for (auto& c : clients) c->send(2, pay(L"2016-08-01", L"2016-08-31"));
  for (auto& c : clients) EXPECT_NE(c->receiveRecord<KX_Payment_Pay_Reply>(2).m_Error, L"0");
  // Every block runs from its start line to its end line with no other start between.
  std::istringstream log(server.settledLog());
  std::string line;
  int open = 0, blocks = 0;
  while (std::getline(log, line)) {
    if (line.find("开始查询：") != std::string::npos && line.find("[warning]") != std::string::npos) {
      EXPECT_EQ(open, 0) << "a block started inside another: " << line;
      open = 1;
    } else if (line.find("结束查询：") != std::string::npos) {
      open = 0;
      ++blocks;
    }
  }
  EXPECT_GE(blocks, 3 + 3);  // three logins, three queries
}

// Cheap requests (types 1, 12, 14, 29) of a connection with nothing ahead
// of them are answered on the network thread, the others queued: either
// way one connection's replies keep its order, a read after that
// connection's channel edit sees the edit, and the version checks another
// connection sends meanwhile are all answered.
TEST_F(Workers, CheapRequestsKeepTheirOrderAndSeeTheEditsBeforeThem) {
  struct Case {
    const char* name;
    const char* ini;  // the "Korvex Server" lines
  };
  for (const Case& c : {Case{"answered at once", "AnswerCheapAtOnce=1"}, Case{"all queued", "AnswerCheapAtOnce=0"}}) {
    SCOPED_TRACE(c.name);
    ServerProcess process;
    process.setIni("Korvex Server", c.ini);
    process.start();
    kx::KorvexClient editor, checker;
    process.connect(editor);
    process.connect(checker, false);
    KX_HandleSelectChannel_Request add;
    add.m_iHandleType = 2;
    add.m_strChannel = L"cheap-order-test";
    KX_SendProductType product;
    product.m_iProductType = 2;
    constexpr int kChecks = 40;
    for (int i = 0; i < kChecks; ++i) checker.send(14, version());
    editor.send(29, kx::NoRecord{});
    editor.send(30, add);
    editor.send(29, kx::NoRecord{});
    editor.send(1, product);  // no reply
    editor.send(14, version());
    editor.send(12, kx::NoRecord{});
    editor.send(29, kx::NoRecord{});
    std::vector<int32_t> order;
    std::vector<bool> listed;  // each type 29 reply: the added channel is in it
    for (int i = 0; i < 6; ++i) {
      CCmdKorvexReply r;
      editor.receive(r);
      order.push_back(r.m_type);
      if (r.m_type == 29) {
        KX_SelectChannel_Reply channels;
        ASSERT_EQ(kx::unpackRecord(r.m_payload.buffer(), channels), kx::ReadStatus::Complete);
        listed.push_back(std::find(channels.m_vecChannel.begin(), channels.m_vecChannel.end(), add.m_strChannel) !=
                         channels.m_vecChannel.end());
      }
    }
    EXPECT_EQ(order, (std::vector<int32_t>{29, 30, 29, 14, 12, 29}));
    EXPECT_EQ(listed, (std::vector<bool>{false, true, true}));
    for (int i = 0; i < kChecks; ++i)
      EXPECT_FALSE(checker.receiveRecord<KX_CheckVersion_Reply>(14).m_strCurrentVersion.empty()) << i;
  }
}

}  // namespace
