// The server's operators' endpoints on a real server process: /healthz,
// /readyz and /metrics over HTTP on loopback, with real SQLite databases,
// and the figures /metrics reports for what the test made the server do.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "proto/catalogue.h"
#include "tests/support/http_get.h"
#include "tests/support/raw_client.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/test_env.h"

namespace {

using kxtest::HttpAnswer;
using kxtest::httpRequest;
using kxtest::ServerProcess;

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override { m_server.setIni("Metrics", "Listen=127.0.0.1:" + std::to_string(m_metrics)); }

  // The value of one series of the scrape ("name{labels}"), or -1 when it is not there.
  double value(const std::string& scrape, const std::string& series) {
    const size_t at = scrape.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::stod(scrape.substr(at + series.size() + 2));
  }
  // /readyz until it answers status, for up to a few seconds (a result lives one second).
  HttpAnswer readyUntil(int status) {
    HttpAnswer a;
    for (int i = 0; i < 40; ++i) {
      a = httpRequest(m_metrics, "/readyz");
      if (a.status == status) return a;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return a;
  }

  const uint16_t m_metrics = kxtest::freePort();
  ServerProcess m_server;
};

TEST_F(HealthTest, MetricsCountWhatTheServerDid) {
  // Every request through the queue, so each has its wait counted (one
  // answered on the network thread has none: type 14 would be, whenever
  // type 99 ended before it came).
  m_server.setIni("Korvex Server", "AnswerCheapAtOnce=0");
  m_server.start();
  kx::KorvexClient tool;
  m_server.connect(tool, false);
  KX_Login_Request wrong;
  wrong.m_strAccount = L"tester";
  wrong.m_strPassword = L"not-the-password";
  EXPECT_FALSE(tool.call<KX_Login_Reply>(13, wrong).m_bSuccess);
  // Not logged in: refused.
  EXPECT_EQ(tool.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{}).m_Error, L"请先登录");
  KX_Login_Request right;
  right.m_strAccount = L"tester";
  right.m_strPassword = L"s3cret-pass";
  EXPECT_TRUE(tool.call<KX_Login_Reply>(13, right).m_bSuccess);
  // The statistics database has no pay tables: the statement fails.
  EXPECT_NE(tool.call<KX_Payment_Pay_Reply>(2, kxtest::payRequest(L"2016-08-01", L"2016-08-31")).m_Error, L"0");
  tool.send(99, KX_SendProductType{1});  // no such type: no reply
  KX_CheckVersion_Request version;
  version.m_strVersion = L"1.0.0";
  tool.call<KX_CheckVersion_Reply>(14, version);  // after the type 99 request, so that one has ended

  const HttpAnswer scrape = httpRequest(m_metrics, "/metrics");
  ASSERT_EQ(scrape.status, 200) << scrape.head;
  EXPECT_NE(scrape.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
  const std::string& m = scrape.body;
  const std::pair<std::string, double> expected[] = {
      {"korvex_requests_total{type=\"13\",result=\"error\"}", 1},
      {"korvex_requests_total{type=\"13\",result=\"ok\"}", 1},
      {"korvex_requests_total{type=\"33\",result=\"refused\"}", 1},
      {"korvex_requests_total{type=\"2\",result=\"error\"}", 1},
      {"korvex_requests_total{type=\"other\",result=\"unknown_type\"}", 1},
      {"korvex_requests_total{type=\"14\",result=\"ok\"}", 1},
      {"korvex_request_duration_seconds_count{type=\"2\"}", 1},
      {"korvex_request_wait_seconds_count", 6},
      {"korvex_logins_total{result=\"accepted\"}", 1},
      {"korvex_logins_total{result=\"refused\"}", 1},
      {"korvex_connections", 1},
      {"korvex_queue_depth", 0},
      {"korvex_workers", 1},
      {"korvex_workers_busy", 0},
      {"korvex_requests_dropped_total", 0},
      {"korvex_database_up{database=\"office\"}", 1},
      {"korvex_database_up{database=\"statistics\"}", 1},
  };
  for (const auto& [series, v] : expected) EXPECT_EQ(value(m, series), v) << series << "\n" << m;
  // The failed statement was retried once on a fresh connection.
  EXPECT_EQ(value(m, "korvex_database_statements_failed_total{database=\"statistics\"}"), 2) << m;
  EXPECT_EQ(value(m, "korvex_database_reconnects_total{database=\"statistics\",result=\"succeeded\"}"), 1) << m;
  EXPECT_GE(value(m, "korvex_connections_accepted_total"), 1);  // the fixture's own probe of the port counts too
  EXPECT_GT(value(m, "korvex_received_bytes_total"), 0);
  EXPECT_GT(value(m, "korvex_sent_bytes_total"), 0);
  kxtest::TempDir dir("scrape");
  EXPECT_EQ(kxtest::promtoolComplaint(dir.path().string(), m), "") << m;

  tool.close();
  for (int i = 0; i < 100 && value(httpRequest(m_metrics, "/metrics").body, "korvex_connections") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(value(httpRequest(m_metrics, "/metrics").body, "korvex_connections"), 0);
}

TEST_F(HealthTest, HealthAndReadinessFollowTheDatabases) {
  m_server.start();
  const HttpAnswer health = httpRequest(m_metrics, "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok: serving on 127.0.0.1:" + std::to_string(m_server.port()) + "\n");
  HttpAnswer ready = readyUntil(200);
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_TRUE(std::regex_search(ready.body, std::regex("^ready\nstatistics database: answered SELECT 1 in 0\\.\\d{3} s\n"
                                                       "office database: answered SELECT 1 in 0\\.\\d{3} s\n")))
      << ready.body;

  // Its database gone, the server answers its queries with an error; readiness says so.
  m_server.removeFile("statistics.db");
  ready = readyUntil(503);
  EXPECT_EQ(ready.status, 503);
  EXPECT_NE(ready.body.find("not ready\nstatistics database: no answer: unable to open database file"),
            std::string::npos)
      << ready.body;
  EXPECT_NE(ready.body.find("office database: answered SELECT 1"), std::string::npos) << ready.body;
  EXPECT_EQ(httpRequest(m_metrics, "/healthz").status, 200);  // the process still serves
  EXPECT_TRUE(m_server.waitForLog("readiness: the statistics database does not answer the probe"));

  // Back, and ready again; the log says both turns once.
  kxtest::sqliteExec(m_server.path("statistics.db"), "PRAGMA user_version = 1;");
  EXPECT_EQ(readyUntil(200).status, 200);
  EXPECT_TRUE(m_server.waitForLog("readiness: the statistics database answers the probe again"));
}

TEST_F(HealthTest, OnlyGetAndHeadOfTheThreePaths) {
  m_server.start();
  EXPECT_EQ(httpRequest(m_metrics, "/nothing").status, 404);
  EXPECT_EQ(httpRequest(m_metrics, "/metrics", "POST").status, 405);
  const HttpAnswer head = httpRequest(m_metrics, "/metrics", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_NE(head.head.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(httpRequest(m_metrics, "/healthz?verbose=1").status, 200);  // a query string is ignored
}

// Readiness asks the databases on connections of its own: a query that
// holds the main system thread for seconds does not make the server look
// unready, and the scrape shows the worker busy and the request waiting
// behind it, with its connection.
TEST_F(HealthTest, ReadinessAndScrapesDoNotWaitBehindALongQuery) {
  const std::string stats = m_server.path("statistics.db");
  kxtest::createPayTables(stats, {"user_log_pay_2016_8"});
  kxtest::sqliteExec(stats,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                     "INSERT INTO user_log_pay_2016_8 (EventTime, EventType, EventName, EventState, EventValue, "
                     "EventDescribe, UserId, UserNick, Phone, Channel, Version, GoodsId, GoodsName, GoodsPrice, IsFirst) "
                     "SELECT '2016-08-15 10:00:00', 'Pay', 'Buy', 'Finish', 'a|b', 'desc', 'u' || (i % 50000), 'nick', "
                     "'', 'dangbei', 'hollin_kiss_1.0', '501', '10钻石', 100, 0 FROM n;");
  // One lane, so the version check waits behind the query (with more
  // workers the quick lane would answer it at once).
  m_server.setIni("Korvex Server", "Workers=1");
  m_server.start();
  kx::KorvexClient slow;
  m_server.connect(slow);
  slow.setTimeout(std::chrono::minutes(5));
  slow.send(2, kxtest::payRequest(L"2016-08-01", L"2016-08-31"));
  ASSERT_TRUE(m_server.waitForLog("strSql = ")) << "the long query started";
  // A version check on a connection of its own waits behind it.
  kxtest::RawClient quick(m_server.port());
  ASSERT_TRUE(quick.connected());
  CCmdKorvexRequest check;
  check.m_type = 14;
  KX_CheckVersion_Request version;
  version.m_strVersion = L"1.0.0";
  kx::packRecord(version, check.m_payload);
  quick.sendCommand(check);

  const HttpAnswer ready = httpRequest(m_metrics, "/readyz");
  std::string m;
  for (int i = 0; i < 100 && value(m, "korvex_queue_depth") != 1; ++i) {
    m = httpRequest(m_metrics, "/metrics").body;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still inside the query when both answered: the worker is busy, the check waits.
  ASSERT_EQ(value(m, "korvex_workers_busy"), 1) << "the query ended too soon; make its table larger\n" << m;
  EXPECT_EQ(ready.status, 200) << ready.body;
  EXPECT_EQ(value(m, "korvex_queue_depth"), 1) << m;
  EXPECT_EQ(value(m, "korvex_connection_queue_depth{connection=\"" + zelk::toUtf8(quick.peerName()) + "\"}"), 1)
      << m;
  EXPECT_EQ(slow.receiveRecord<KX_Payment_Pay_Reply>(2).m_Error, L"0");
  EXPECT_TRUE(quick.readFrame().has_value());
  EXPECT_EQ(value(httpRequest(m_metrics, "/metrics").body, "korvex_queue_depth"), 0);
}

}  // namespace
