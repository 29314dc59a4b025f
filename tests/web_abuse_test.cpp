// korvex-web under abuse, over real TCP on loopback against a gateway in
// this process (and, where a server is needed, a real KorvexSvr or a server
// that never replies): limits at the edge, idle and slow peers, throttled
// logins, session caps, log lines that cannot be forged, the TLS profile,
// strict HTTP parsing, static files served once and cached, and the health
// and metrics endpoints. Every loop is bounded in count and in time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/server_fixture.h"
#include "tests/support/web_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/web/gateway.h"
#include "tools/web/static_files.h"

using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// ---- raw connections ----------------------------------------------------------
int openSocket(uint16_t port) { return kxtest::connectLoopback(port); }

// What the peer sends until it closes or `wait` passes without a byte.
std::string readAll(int fd, std::chrono::milliseconds wait = 3000ms) {
  std::string out;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Sends bytes on a new connection; the answer (the connection is half closed
// only when close is set).
std::string exchange(uint16_t port, const std::string& bytes, bool close = true, std::chrono::milliseconds wait = 3000ms) {
  int fd = openSocket(port);
  if (fd < 0) return "no connection";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (close) ::shutdown(fd, SHUT_WR);
  std::string r = readAll(fd, wait);
  ::close(fd);
  return r;
}

int statusOf(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 9);
}

// ---- a gateway -------------------------------------------------------------------
kx::web::WebSettings baseSettings(uint16_t serverPort) {
  kx::web::WebSettings s;
  s.m_iPort = 0;
  s.m_iServerPort = serverPort;
  s.m_queryTimeout = 20s;
  s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
  s.m_strChartDir.clear();
  return s;
}

struct Web {
  std::unique_ptr<kx::web::Gateway> gateway;
  std::string origin;
  explicit Web(const kx::web::WebSettings& s, bool tls = false) {
    gateway = std::make_unique<kx::web::Gateway>(s);
    std::string error;
    EXPECT_TRUE(gateway->start(error)) << error;
    origin = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(gateway->port());
  }
  uint16_t port() const { return gateway->port(); }
  std::unique_ptr<httplib::Client> client(std::chrono::seconds timeout = 5s) const {
    auto c = std::make_unique<httplib::Client>(origin);
    c->enable_server_certificate_verification(false);
    c->set_read_timeout(timeout.count(), 0);
    c->set_connection_timeout(timeout.count(), 0);
    return c;
  }
  httplib::Result login(const std::string& account, const std::string& password) const {
    return client()->Post("/api/login", httplib::Headers{{"Origin", origin}},
                          Json{{"account", account}, {"password", password}}.dump(), "application/json");
  }
};

// A server that takes connections and never answers, until it lets them go.
class SilentServer {
 public:
  SilentServer() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_fd, 128);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_taken.push_back(c);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_thread.join();
    letGo();
  }
  uint16_t port() const { return m_port; }
  // Closes every connection taken: whoever waits on one gets its end.
  void letGo() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (int c : m_taken) ::close(c);
    m_taken.clear();
  }

 private:
  int m_fd;
  uint16_t m_port;
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<int> m_taken;  // under m_lock
};

class TlsFiles {
 public:
  TlsFiles() : m_dir("web-abuse-tls") {
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout " + key() +
                            " -out " + cert() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string cert() const { return m_dir.file("c.crt").string(); }
  std::string key() const { return m_dir.file("c.key").string(); }

 private:
  kxtest::TempDir m_dir;
};

class WebAbuse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    kxtest::addViewer(*server);
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    delete tz;
  }
  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
};
kxtest::TimeZoneGuard* WebAbuse::tz = nullptr;
kxtest::ServerProcess* WebAbuse::server = nullptr;

std::string post(const std::string& origin, const std::string& path, const std::string& extraHeaders,
                 const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + origin.substr(origin.find("//") + 2) +
         "\r\nContent-Type: application/json\r\nOrigin: " + origin + "\r\n" + extraHeaders + "\r\n" + body;
}

// ---- 1. limits at the edge ----------------------------------------------------------
TEST_F(WebAbuse, OversizedBodiesHeadsAndSlowPeersAreRefusedAtTheEdge) {
  kx::web::WebSettings s = baseSettings(server->port());
  s.m_headerTimeout = 1s;
  Web web(s);
  // A 256 MiB body is refused from its head alone: nothing of it is sent.
  std::string r = exchange(web.port(), post(web.origin, "/api/login", "Content-Length: 268435456\r\n", ""), false);
  EXPECT_EQ(statusOf(r), 413) << r;
  // A chunked body is cut off where it passes MaxBody.
  std::string chunked = post(web.origin, "/api/login", "Transfer-Encoding: chunked\r\n", "");
  const std::string piece(64 * 1024, 'x');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  for (int i = 0; i < 20; ++i) chunked += size + piece + "\r\n";
  r = exchange(web.port(), chunked, false);
  EXPECT_EQ(statusOf(r), 413) << r.substr(0, 200);
  // Heads too large or with too many fields.
  r = exchange(web.port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(statusOf(r), 431) << r.substr(0, 200);
  std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 100; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  r = exchange(web.port(), many + "\r\n");
  EXPECT_EQ(statusOf(r), 431) << r.substr(0, 200);
  // A head that never ends is dropped after HeaderTimeout.
  const auto t0 = std::chrono::steady_clock::now();
  r = exchange(web.port(), "GET / HTTP/1.1\r\nHost: x\r\n", false, 10000ms);
  EXPECT_EQ(r, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << "the slow head was not dropped";
  // The console still serves.
  auto ok = web.client()->Get("/");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(WebAbuse, AtTheConnectionCapTheIdleLongestMakesRoom) {
  kx::web::WebSettings s = baseSettings(server->port());
  s.m_iMaxConnections = 16;
  Web web(s);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(openSocket(web.port()));
  auto r = web.client()->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The oldest were closed (read gives EOF at once).
  EXPECT_EQ(readAll(idle[0], 2000ms), "");
  for (int fd : idle) ::close(fd);
}

// ---- 2. no idle or slow peer holds the console ---------------------------------------
TEST_F(WebAbuse, IdlePeersSilentTlsPeersAndUnansweredLoginsDoNotHoldTheConsole) {
  TlsFiles tls;
  SilentServer silent;
  kx::web::WebSettings s = baseSettings(silent.port());
  // 500 idle connections and 200 more that never send a ClientHello, to the HTTPS console.
  {
    kx::web::WebSettings secure = s;
    secure.m_strCertificate = tls.cert();
    secure.m_strKey = tls.key();
    Web web(secure, true);
    std::vector<int> held;
    for (int i = 0; i < 700; ++i) held.push_back(openSocket(web.port()));
    std::this_thread::sleep_for(300ms);
    // A thread-per-connection server answers only when they time out, 30 s and more.
    auto page = web.client(5s)->Get("/");
    ASSERT_TRUE(page) << "GET / was not answered within 5 s";
    EXPECT_EQ(page->status, 200);
    for (int fd : held) ::close(fd);
  }
  // Thirty logins waiting on a server that never answers.
  Web web(s);
  const std::string body = R"({"account":"a","password":"p"})";
  const std::string login =
      post(web.origin, "/api/login", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  std::vector<int> waiting;
  for (int i = 0; i < 30; ++i) {
    waiting.push_back(openSocket(web.port()));
    ::send(waiting.back(), login.data(), login.size(), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(300ms);
  auto page = web.client(5s)->Get("/");
  EXPECT_TRUE(page) << "GET / was not answered within 5 s";
  if (page) EXPECT_EQ(page->status, 200);
  silent.letGo();
  for (int fd : waiting) ::close(fd);
}

// ---- 3. throttled logins ---------------------------------------------------------------
TEST_F(WebAbuse, LoginsAreThrottledPerAccountAndAddressAndASuccessEndsIt) {
  kx::web::WebSettings s = baseSettings(server->port());
  Web web(s);
  kxtest::LogCapture log;
  for (int i = 0; i < 5; ++i) {
    auto r = web.login("tester", "wrong");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // The sixth, even with the right password, waits its turn.
  auto r = web.login("tester", kxtest::ServerProcess::kPassword);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429) << r->body;
  EXPECT_EQ(Json::parse(r->body)["code"], "throttled");
  EXPECT_EQ(r->get_header_value("Retry-After"), "1");
  bool audited = false;
  for (const auto& t : log.texts()) audited = audited || t.find(L"logins of account tester are throttled") != zelk::String::npos;
  EXPECT_TRUE(audited);
  // After the wait the right one is taken, and the count starts afresh.
  std::this_thread::sleep_for(1100ms);
  r = web.login("tester", kxtest::ServerProcess::kPassword);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  r = web.login("tester", "wrong");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  // By address: five accounts that do not exist, then a sixth is throttled too.
  for (int i = 0; i < 5; ++i) web.login("nobody" + std::to_string(i), "x");
  r = web.login("someone-else", "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
}

// ---- 4. session caps -----------------------------------------------------------------
TEST_F(WebAbuse, SessionsAreCappedPerAccountAndAddressTheIdleLongestClosedFirst) {
  kx::web::WebSettings s = baseSettings(server->port());
  s.m_iMaxSessionsPerAccount = 3;
  s.m_iMaxSessionsPerAddress = 4;
  Web web(s);
  std::vector<std::string> cookies;
  for (int i = 0; i < 5; ++i) {
    auto r = web.login("tester", kxtest::ServerProcess::kPassword);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const std::string set = r->get_header_value("Set-Cookie");
    cookies.push_back(set.substr(0, set.find(';')));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(web.gateway->sessionCount(), 3u);
  auto who = [&](const std::string& cookie) {
    auto r = web.client()->Get("/api/session", httplib::Headers{{"Cookie", cookie}});
    return r ? r->status : 0;
  };
  EXPECT_EQ(who(cookies[0]), 401);
  EXPECT_EQ(who(cookies[1]), 401);
  EXPECT_EQ(who(cookies[4]), 200);
  // The address cap counts every account of it: two more of another account
  // close the idle longest of the first.
  for (int i = 0; i < 2; ++i) {
    auto r = web.login("viewer", "view-pass");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(web.gateway->sessionCount(), 4u);
  EXPECT_EQ(who(cookies[2]), 401);
  EXPECT_EQ(who(cookies[4]), 200);
}

// ---- 5. log lines cannot be forged ----------------------------------------------------
TEST_F(WebAbuse, RequestTextsAreEscapedInTheLog) {
  Web web(baseSettings(server->port()));
  kxtest::LogCapture log;
  // An Origin with ESC, NEL and U+2028; an account with CR and LF.
  const std::string forged = "http://x\x1b[31m\xc2\x85\xe2\x80\xa8 2026-12-18 12:00:00.000 [error] FORGED";
  exchange(web.port(), post(forged, "/api/login", "Content-Length: 2\r\n", "{}"));
  web.login("tester\r\n2026-12-18 12:00:00.000 [error] FORGED", "x");
  bool seen = false;
  for (const auto& t : log.texts()) {
    for (wchar_t c : t) {
      EXPECT_FALSE((c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
          << zelk::toUtf8(t);
    }
    seen = seen || t.find(L"FORGED") != zelk::String::npos;
  }
  EXPECT_TRUE(seen) << "the refusal lines name the texts, escaped";
}

// ---- 6. TLS like a current public profile ------------------------------------------------
TEST_F(WebAbuse, TlsAllowsOnlyForwardSecretAeadSuitesSendsHstsAndRedirectsPlainHttp) {
  TlsFiles tls;
  kx::web::WebSettings s = baseSettings(server->port());
  s.m_strCertificate = tls.cert();
  s.m_strKey = tls.key();
  Web web(s, true);
  struct Case {
    const char* options;
    bool accepted;
  };
  const Case cases[] = {
      {"-tls1_2 -cipher AES256-SHA", false},
      {"-tls1_2 -cipher AES128-GCM-SHA256", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", false},
      {"-tls1_1", false},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
      {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
      {"-tls1_3", true},
  };
  for (const Case& c : cases) {
    const std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(web.port()) + " " + c.options +
                            " </dev/null >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()) == 0, c.accepted) << c.options;
  }
  auto r = web.client()->Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Strict-Transport-Security"), "max-age=31536000");
  // Plain HTTP to the HTTPS port: sent to the same place over https.
  const std::string plain = exchange(web.port(), "GET /js/app.js HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                     std::to_string(web.port()) + "\r\n\r\n");
  EXPECT_EQ(statusOf(plain), 301) << plain;
  EXPECT_NE(plain.find("Location: https://127.0.0.1:" + std::to_string(web.port()) + "/js/app.js"), std::string::npos);
}

// ---- 7. strict HTTP parsing -------------------------------------------------------------
TEST_F(WebAbuse, AmbiguousBodyLengthsAndFoldedLinesAreRefused) {
  Web web(baseSettings(server->port()));
  struct Case {
    const char* what;
    std::string headers;
  };
  const Case cases[] = {
      {"two different Content-Length", "Content-Length: 2\r\nContent-Length: 5\r\n"},
      {"Content-Length and chunked", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n"},
      {"chunked and Content-Length", "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n"},
      {"another coding", "Transfer-Encoding: gzip, chunked\r\n"},
      {"a folded line", "Content-Length: 2\r\nX-Folded: a\r\n b\r\n"},
  };
  for (const Case& c : cases) {
    const std::string r = exchange(web.port(), post(web.origin, "/api/logout", c.headers, "{}"));
    EXPECT_EQ(statusOf(r), 400) << c.what << "\n" << r.substr(0, 300);
  }
}

// ---- 8. static files served once ----------------------------------------------------------
TEST_F(WebAbuse, PageFilesAreCompressedVersionedAndRevalidatedWithoutTransfer) {
  kx::web::WebSettings s = baseSettings(server->port());
  s.m_strChartDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/node_modules/echarts/dist";
  Web web(s);
  auto c = web.client();
  auto page = c->Get("/", httplib::Headers{{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");
  // The chart library is not a script of the page's head (it loads after the form shows).
  EXPECT_EQ(page->body.find("echarts"), std::string::npos);
  const size_t at = page->body.find("js/app.js?v=");
  ASSERT_NE(at, std::string::npos) << page->body;
  const std::string version = page->body.substr(at + 12, page->body.find('"', at) - at - 12);
  // Versioned: cached for good; compressed as asked.
  for (const std::string coding : {"br", "gzip"}) {
    const std::string raw = exchange(web.port(), "GET /vendor/echarts.min.js?v=" + version +
                                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: " +
                                                     coding + "\r\n\r\n");
    EXPECT_EQ(statusOf(raw), 200);
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    EXPECT_NE(head.find("Content-Encoding: " + coding), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: max-age=31536000, immutable"), std::string::npos) << head;
    EXPECT_LT(raw.size() - head.size(), 500u * 1024) << coding << ": the 1 MB library, compressed";
  }
  // A reload of the page: 304 without a body.
  const std::string tag = page->get_header_value("ETag");
  auto again = c->Get("/", httplib::Headers{{"If-None-Match", tag}, {"Accept-Encoding", "identity"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  // Modules import each other under the version too.
  auto app = c->Get("/js/app.js?v=" + version, httplib::Headers{{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(app);
  EXPECT_NE(app->body.find("'./api.js?v=" + version + "'"), std::string::npos);
  // Nothing beside the page's files and the chart library is served.
  auto other = c->Get("/vendor/echarts.js");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
}

TEST(WebStaticCompression, GzipAndBrotliFormsAreSmallerForText) {
  const std::string text(100000, 'a');
  EXPECT_LT(kx::web::gzipText(text).size(), 1000u);
  EXPECT_LT(kx::web::brotliText(text).size(), 1000u);
}

// ---- health and metrics --------------------------------------------------------------------
TEST_F(WebAbuse, HealthReadinessAndMetricsInThePrometheusFormat) {
  Web web(baseSettings(server->port()));
  auto c = web.client();
  auto health = c->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto ready = c->Get("/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200) << ready->body;
  ASSERT_EQ(web.login("tester", kxtest::ServerProcess::kPassword)->status, 200);
  ASSERT_EQ(web.login("tester", "wrong")->status, 401);
  auto m = c->Get("/metrics");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, 200);
  EXPECT_NE(m->body.find("korvex_web_sessions 1\n"), std::string::npos) << m->body;
  EXPECT_NE(m->body.find("korvex_web_requests_total{route=\"/api/login\",status=\"200\"} 1\n"), std::string::npos);
  EXPECT_NE(m->body.find("korvex_web_logins_total{outcome=\"refused\"} 1\n"), std::string::npos);
  EXPECT_NE(m->body.find("korvex_web_request_duration_seconds_bucket{route=\"/healthz\",le=\"+Inf\"} 1\n"),
            std::string::npos);
  kxtest::TempDir dir("web-metrics");
  const std::string file = dir.write("metrics.txt", m->body).string();
  const std::string cmd = "promtool check metrics < " + file + " > " + dir.file("out").string() + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << kxtest::readFile(dir.file("out"));

  // Not ready without the server (nothing listens on port 1).
  Web orphan(baseSettings(1));
  auto notReady = orphan.client()->Get("/readyz");
  ASSERT_TRUE(notReady);
  EXPECT_EQ(notReady->status, 503);
}

}  // namespace
