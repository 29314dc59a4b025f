// korvex-web in front of several KorvexSvr instances (ServerHost with
// several host:port): the list as the settings give it, new sessions spread
// over the servers that answer, a dead one skipped at login, readiness while
// one server is up.
#include <httplib.h>

#include <gtest/gtest.h>

#include <map>

#include "tests/support/server_fixture.h"
#include "tests/support/test_env.h"
#include "tools/web/gateway.h"
#include "tools/web/web_settings.h"

using kx::web::ServerAddress;

namespace {

TEST(WebServerList, ReadsHostsWithTheirPortsAndRefusesWhatIsNoServer) {
  struct Case {
    const char* text;
    std::vector<ServerAddress> servers;  // empty: refused
  };
  const Case kCases[] = {
      {"127.0.0.1", {{"127.0.0.1", 8060}}},  // a host alone takes ServerPort
      {"a.example:9001, b.example:9002", {{"a.example", 9001}, {"b.example", 9002}}},
      {"a:9001 b  ,c", {{"a", 9001}, {"b", 8060}, {"c", 8060}}},
      {"[::1]:9001,[fe80::1]", {{"::1", 9001}, {"fe80::1", 8060}}},
      {"::1", {{"::1", 8060}}},  // an IPv6 address without brackets has no port
      {"a:0", {}},
      {"a:65536", {}},
      {"a:90x1", {}},
      {":9001", {}},
      {"[::1]9001", {}},
      {"[]:9001", {}},
      {" , ", {}},
  };
  for (const Case& c : kCases) {
    std::vector<ServerAddress> got;
    std::string error;
    const bool read = kx::web::parseServerList(c.text, 8060, got, error);
    EXPECT_EQ(read, !c.servers.empty()) << c.text << ": " << error;
    if (read) {
      EXPECT_EQ(got, c.servers) << c.text;
    } else {
      EXPECT_NE(error.find("ServerHost"), std::string::npos) << error;
    }
  }
  EXPECT_EQ((ServerAddress{"::1", 9001}.text()), "[::1]:9001");
}

class WebServers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& s : m_servers) s.start();
    m_dead = kxtest::freePort();  // nothing listens there
    kx::web::WebSettings s;
    s.m_iPort = 0;
    s.m_vecServers = {{"127.0.0.1", m_dead}, {"127.0.0.1", m_servers[0].port()}, {"127.0.0.1", m_servers[1].port()}};
    s.m_queryTimeout = std::chrono::seconds(20);
    s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
    s.m_strChartDir.clear();
    m_gateway = std::make_unique<kx::web::Gateway>(s);
    std::string error;
    ASSERT_TRUE(m_gateway->start(error)) << error;
    m_origin = "http://127.0.0.1:" + std::to_string(m_gateway->port());
  }

  httplib::Client http() {
    httplib::Client c("127.0.0.1", m_gateway->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  // Logs in; the session's cookie, or "" with the status.
  std::string login(int& status) {
    auto r = http().Post("/api/login", httplib::Headers{{"Origin", m_origin}},
                         R"({"account":"tester","password":"s3cret-pass"})", "application/json");
    status = r ? r->status : -1;
    if (!r || r->status != 200) return "";
    const std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
  int query(const std::string& cookie) {
    auto r = http().Post("/api/query/select-channel", httplib::Headers{{"Origin", m_origin}, {"Cookie", cookie}}, "{}",
                         "application/json");
    return r ? r->status : -1;
  }
  int ready() {
    auto r = http().Get("/readyz");
    return r ? r->status : -1;
  }
  // Logins each server has answered.
  size_t logins(kxtest::ServerProcess& server) {
    const std::string log = server.settledLog();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("校验Login信息", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::ServerProcess m_servers[2];
  uint16_t m_dead = 0;
  std::unique_ptr<kx::web::Gateway> m_gateway;
  std::string m_origin;
};

TEST_F(WebServers, NewSessionsSpreadOverTheServersThatAnswerAndSkipADeadOne) {
  std::vector<std::string> sessions;
  for (int i = 0; i < 6; ++i) {
    int status = 0;
    sessions.push_back(login(status));
    ASSERT_EQ(status, 200) << "login " << i;
  }
  for (const std::string& cookie : sessions) EXPECT_EQ(query(cookie), 200);
  EXPECT_EQ(logins(m_servers[0]), 3u);
  EXPECT_EQ(logins(m_servers[1]), 3u);
  EXPECT_EQ(ready(), 200);

  // One server goes: its sessions end when they next ask, new ones go to the other.
  m_servers[0].stop();
  for (int i = 0; i < 3; ++i) {
    int status = 0;
    const std::string cookie = login(status);
    ASSERT_EQ(status, 200) << "login " << i << " with one server";
    EXPECT_EQ(query(cookie), 200);
  }
  EXPECT_EQ(logins(m_servers[1]), 6u);
  EXPECT_EQ(ready(), 200);

  // None left: the login says so, and the console is not ready.
  m_servers[1].stop();
  int status = 0;
  login(status);
  EXPECT_EQ(status, 502);
  EXPECT_EQ(ready(), 503);
}

}  // namespace
