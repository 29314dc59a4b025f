// korvex-web's session rules over real HTTP on loopback, against a real
// KorvexSvr on a small statistics database: cookie flags, requests without a
// session, foreign origins and content types, edit authority, concurrent
// sessions with their own product types, a lost server connection, and the
// streamed reply form.
#include <httplib.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_fixture.h"
#include "tools/web/gateway.h"
#include "tools/web/reply_json.h"

using kxtest::PayRow;
using Json = nlohmann::json;

namespace {

// One server process and its databases serve the whole suite, while each test gets a gateway of
// its own, so session counts start from zero but anything written to the server would be seen by
// later tests. Tests go through logIn() for a cookie, then query() or post() with that cookie;
// both build on http(), which talks to the gateway that startGateway() started last.
class WebGateway : public ::testing::Test {
 protected:
  // The time zone is set before the server process is created, and both databases are filled
  // before start(), so the server finds every row from its first query on.
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    const std::string db = server->path("statistics.db");
    const std::string aug = "user_log_pay_2016_8";
    kxtest::createPayTables(db, {aug});
    // The two payments are chosen so that they differ in channel, goods name and amount. Totals
    // come back in hundredths cut to whole units: 19800 gives 198 and 1905 gives 19, so a total
    // tells which row was counted.
    kxtest::insertPay(db, {
        {aug, "2016-08-01 10:00:00", "Finish", "u1", "pelvaro-xiaomi", 19800, "505", "100钻石送5钻石"},
        {aug, "2016-08-03 12:00:00", "Finish", "u2", "v5-huawei", 1905, "501", "100钻石"},
    });
    // Adds an account with authority 3 for the refused writes, and one batch of 3000 cards for the
    // large reply. The recursive part stops adding at i = 3000, so the numbers run from C1 to
    // C3000. The cards hold the head number H1, not the batch name; the batch row pairs the two.
    // These statements create no tables, so office.db must already have them here.
    kxtest::sqliteExec(server->path("office.db"),
                       "INSERT INTO backend_MemberManagement_ToolUser (Account, Password, RealName, Authority) "
                       "VALUES ('viewer', 'view-pass', '查看员', '3');"
                       "INSERT INTO backend_xCardBatch_tab (batchName, headNum) VALUES ('春节礼包', 'H1');"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                       "INSERT INTO backend_xCard_tab (type, cardNum, activation, activeUserID, activeTime, headNum, seqId, "
                       "operator, operatTime) SELECT '实体卡', 'C' || i, '1', 'u' || i, '2016-08-01 10:00:00', 'H1', "
                       "'S' || i, 'op', '2016-07-01 09:00:00' FROM n;");
    server->start();
  }
  // Undoes the setup in reverse order, so the server is gone before the time zone is given back.
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete tz;
    tz = nullptr;
  }

  // Half an hour of idle time keeps the reaper out of tests that are not about it.
  void SetUp() override { startGateway(std::chrono::seconds(1800)); }

  // May be called again inside a test to replace the gateway by one with another idle time. The
  // origin is read after the start, because it belongs to the gateway now running and post() sends
  // it by default.
  void startGateway(std::chrono::seconds idle) {
    kx::web::WebSettings s = kxtest::testWebSettings(server->port());
    s.m_idleTimeout = idle;
    web.start(s);
    origin = web.m_strOrigin;
  }

  // Gives a new client for every call, so requests from several threads share no connection.
  httplib::Client http() { return web.client(); }

  // An empty from stands for the gateway's own origin, so this helper cannot send a request
  // without an Origin header; a test that needs one posts directly. An empty cookie sends no
  // Cookie header at all.
  httplib::Result post(const std::string& path, const Json& body, const std::string& cookie = "",
                       const std::string& from = "", const char* type = "application/json") {
    httplib::Headers h{{"Origin", from.empty() ? origin : from}};
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    return http().Post(path.c_str(), h, body.dump(), type);
  }

  // Logs in; the "name=value" of the session cookie.
  std::string logIn(const char* account = kxtest::ServerProcess::kAccount,
                    const char* password = kxtest::ServerProcess::kPassword, int productType = 0) {
    auto r = post("/api/login", Json{{"account", account}, {"password", password}, {"productType", productType}});
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    std::string set = r->get_header_value("Set-Cookie");
    // Keeps what comes before the first semicolon: "kxsid=ab; Path=/" becomes "kxsid=ab", the form
    // a Cookie header takes.
    return set.substr(0, set.find(';'));
  }

  // Posts one query and parses the body whatever the status, so a refusal must carry JSON too or
  // the parse throws. Without an answer the result is null and *status keeps its old value, which
  // is why callers set it first.
  Json query(const std::string& cookie, const std::string& name, const Json& request, int* status = nullptr,
             std::optional<int> productType = {}) {
    Json body{{"request", request}};
    // Left out unless given, so that a query without it runs under the type its session already
    // has.
    if (productType) body["productType"] = *productType;
    auto r = post("/api/query/" + name, body, cookie);
    EXPECT_TRUE(r);
    if (!r) return {};
    if (status) *status = r->status;
    return Json::parse(r->body);
  }

  // The filter fits each payment halfway: u1 has the channel but a longer goods name, u2 has the
  // goods name but another channel. Product type 2 therefore totals 198 (u1) and type 0 totals 19
  // (u2).
  static Json augustPay() { return Json{{"m_strStartDate", "2016-08-01"}, {"m_strEndDate", "2016-08-31"},
                                        {"m_strChannel", "pelvaro-xiaomi"}, {"m_strGoodsName", "100钻石"}}; }

  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
  kxtest::TestGateway web;
  std::string origin;
};
kxtest::TimeZoneGuard* WebGateway::tz = nullptr;
kxtest::ServerProcess* WebGateway::server = nullptr;

TEST_F(WebGateway, LoginSetsAStrictRandomCookieAndRefusalsSetNone) {
  auto r = post("/api/login", Json{{"account", "tester"}, {"password", "s3cret-pass"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const std::string set = r->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
  EXPECT_NE(set.find("Path=/"), std::string::npos) << set;
  EXPECT_EQ(set.find("Secure"), std::string::npos) << "plain HTTP: " << set;
  // The end found by find(';') counts from the start of the header, so the length of "kxsid=" is
  // taken off to get the length of the token.
  const std::string token = set.substr(std::string("kxsid=").size(), set.find(';') - std::string("kxsid=").size());
  EXPECT_EQ(token.size(), 64u);  // 256 bits in hex
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // This logs in a second time, which the session count at the end of the test relies on;
  // substr(6) drops "kxsid=".
  EXPECT_NE(token, logIn().substr(6));  // every login its own token
  Json who = Json::parse(r->body);
  EXPECT_EQ(who["realName"], "测试员");
  EXPECT_EQ(who["canEdit"], true);
  EXPECT_FALSE(r->body.find("s3cret") != std::string::npos);

  auto refused = post("/api/login", Json{{"account", "tester"}, {"password", "wrong"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(Json::parse(refused->body)["error"], "帐号或密码错误！");
  EXPECT_FALSE(refused->has_header("Set-Cookie"));
  // Two logins succeeded, the one above and the one made for the token comparison; the refused one
  // must not leave a session behind.
  EXPECT_EQ(web.m_pGateway->sessionCount(), 2u);
}

TEST_F(WebGateway, RequestsWithoutALiveSessionAreRefused) {
  struct Case {
    const char* what;
    std::string cookie;
  };
  // The unknown token has the right length and alphabet, so it can fail on the lookup alone; the
  // empty one checks that a cookie name without a value matches no session.
  const Case cases[] = {{"no cookie", ""}, {"unknown token", "kxsid=" + std::string(64, 'a')}, {"empty token", "kxsid="}};
  for (const Case& c : cases) {
    int status = 0;
    Json j = query(c.cookie, "select-channel", Json::object(), &status);
    EXPECT_EQ(status, 401) << c.what;
    EXPECT_EQ(j["code"], "no-session") << c.what;
    httplib::Headers h;
    if (!c.cookie.empty()) h.emplace("Cookie", c.cookie);
    auto s = http().Get("/api/session", h);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, 401) << c.what;
  }
  // Logout closes the session: its cookie no longer works.
  std::string cookie = logIn();
  // Shows that the cookie worked before the logout, so the 401 afterwards is the logout's doing.
  EXPECT_EQ(query(cookie, "select-channel", Json::object())["reply"]["m_Error"], "0");
  auto out = post("/api/logout", Json::object(), cookie);
  ASSERT_TRUE(out);
  // Max-Age=0 makes the browser drop its cookie; the query below checks that the gateway forgets
  // the session as well.
  EXPECT_NE(out->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  int status = 0;
  query(cookie, "select-channel", Json::object(), &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(web.m_pGateway->sessionCount(), 0u);
}

// A page of another site can make a browser send forms and plain text without asking first, cookie
// included where allowed. Each refusal is checked on a query, the logout and the login, since the
// login has no session to protect it.
TEST_F(WebGateway, StateChangingRequestsNeedJsonAndTheOwnOrigin) {
  std::string cookie = logIn();
  struct Case {
    const char* what;
    std::string origin;
    const char* type;
    int status;
  };
  // An empty origin means the gateway's own. An origin is scheme, host and port together, so a
  // difference in any one of them is foreign.
  const Case cases[] = {
      {"foreign origin", "http://evil.example", "application/json", 403},
      {"same host, other port", "http://127.0.0.1:1", "application/json", 403},
      {"https for an http console", "https://127.0.0.1:" + std::to_string(web.m_pGateway->port()), "application/json", 403},
      {"a form post", "", "application/x-www-form-urlencoded", 415},
      {"plain text", "", "text/plain", 415},
      {"JSON with a charset", "", "application/json; charset=utf-8", 200},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/api/query/select-channel", "/api/logout", "/api/login"}) {
      // The accepted case runs on the query alone: a logout that succeeds would close the session
      // the later cases and the last check need, and the body holds no account to log in with.
      if (c.status == 200 && std::string(path) != "/api/query/select-channel") continue;
      auto r = post(path, Json{{"request", Json::object()}}, cookie, c.origin, c.type);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status) << c.what << " " << path << " " << r->body;
    }
  }
  // A missing Origin header counts as foreign.
  auto r = http().Post("/api/query/select-channel", httplib::Headers{{"Cookie", cookie}}, "{}", "application/json");
  ASSERT_TRUE(r);
  // Posted without the helper, which would have filled in the origin.
  EXPECT_EQ(r->status, 403);
  // The refused logout left the session open.
  EXPECT_EQ(query(cookie, "select-channel", Json::object())["reply"]["m_Error"], "0");
}

// The sessions query at the same time through one gateway, so a product type kept in a shared
// place would show up as the other session's total.
TEST_F(WebGateway, ConcurrentSessionsKeepTheirOwnProductType) {
  // Product type 2 counts both 100-diamond goods on the channel; type 0
  // matches the goods name alone.
  std::string typed = logIn(kxtest::ServerProcess::kAccount, kxtest::ServerProcess::kPassword, 2);
  std::string plain = logIn();
  std::vector<std::future<Json>> answers;
  for (int i = 0; i < 6; ++i)
    answers.push_back(std::async(std::launch::async, [&, i] { return query(i % 2 ? plain : typed, "pay", augustPay()); }));
  // Odd numbers are the plain session (type 0, total 19), even ones the typed session (type 2,
  // total 198).
  for (int i = 0; i < 6; ++i) {
    Json a = answers[i].get();
    EXPECT_EQ(a["reply"]["m_iTotalMoney"], i % 2 ? 19 : 198) << a.dump();
  }
  // A query may change its session's product type; the other session keeps its own.
  EXPECT_EQ(query(plain, "pay", augustPay(), nullptr, 2)["reply"]["m_iTotalMoney"], 198);
  // No type is sent this time, yet the total stays 198: the type given with the query before
  // remains the session's.
  EXPECT_EQ(query(plain, "pay", augustPay())["reply"]["m_iTotalMoney"], 198);
  EXPECT_EQ(query(typed, "pay", augustPay(), nullptr, 0)["reply"]["m_iTotalMoney"], 19);
  auto who = http().Get("/api/session", httplib::Headers{{"Cookie", plain}});
  ASSERT_TRUE(who);
  // Still 2, although the other session has just gone to 0.
  EXPECT_EQ(Json::parse(who->body)["productType"], 2);
}

TEST_F(WebGateway, RepliesCarryTheRecordAndItsListsAsRows) {
  std::string cookie = logIn();
  Json a = query(cookie, "pay", Json{{"m_strStartDate", "2016-08-01"}, {"m_strEndDate", "2016-08-31"}});
  EXPECT_EQ(a["type"], 2);
  EXPECT_EQ(a["reply"]["m_iTotalCount"], 2);
  EXPECT_EQ(a["table"]["columns"][0], "m_vecEventTime");
  ASSERT_EQ(a["table"]["rows"].size(), 2u);
  // A row takes the element at one index from each list, so cell 0 is the first event time and
  // cell 6 the first m_vecIsFirst. These positions follow the order of the columns and move if a
  // list is added before them.
  const Json& row = a["table"]["rows"][0];
  EXPECT_EQ(row[0], a["reply"]["m_vecEventTime"][0]);
  EXPECT_EQ(row[6], a["reply"]["m_vecIsFirst"][0]);

  struct Case {
    const char* name;
    Json body;
    int status;
    const char* code;
  };
  // Login and product-type are refused as queries with 400, not as unknown types with 404.
  // 4294967298 is 2^32 + 2, which cut to 32 bits would pass as the valid type 2, so the range must
  // be checked before narrowing.
  const Case bad[] = {
      {"no-such-type", Json::object(), 404, "unknown-type"},
      {"login", Json{{"request", {{"m_strAccount", "tester"}}}}, 400, "bad-request"},
      {"product-type", Json{{"request", {{"m_iProductType", 2}}}}, 400, "bad-request"},
      {"pay", Json{{"request", {{"m_strNoSuchField", "x"}}}}, 400, "bad-request"},
      {"pay", Json{{"request", {{"m_iExcludeInternal", "one"}}}}, 400, "bad-request"},
      {"pay", Json{{"productType", "two"}}, 400, "bad-request"},
      {"pay", Json{{"productType", 4294967298LL}}, 400, "bad-request"},
      {"base-info", Json{{"request", {{"m_strBatchName", "x"}}}}, 400, "bad-request"},
  };
  for (const Case& c : bad) {
    auto r = post(std::string("/api/query/") + c.name, c.body, cookie);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.name << " " << r->body;
    EXPECT_EQ(Json::parse(r->body)["code"], c.code) << c.name;
  }
  // A request the server does not answer comes back at once without a reply.
  Json none = query(cookie, "pay", Json{{"m_strStartDate", "-1"}});
  // The reply is null rather than an empty record, and the next query shows that the session still
  // gets its own answers afterwards.
  EXPECT_TRUE(none["reply"].is_null());
  EXPECT_EQ(query(cookie, "check-version", Json{{"m_strVersion", "0.0.1"}})["type"], 14);
}

// Asks for the same 3000 cards through the gateway and straight from the server, then compares the
// two, so that streaming in chunks may neither lose, reorder nor alter a row.
TEST_F(WebGateway, ALargeReplyStreamsAsTheServerSentIt) {
  std::string cookie = logIn();
  auto r = post("/api/query/card-query", Json{{"request", {{"m_strBatchName", "春节礼包"}}}}, cookie);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  Json j = Json::parse(r->body);
  // A direct connection beside the gateway's gives the reference reply.
  kx::KorvexClient direct;
  server->connect(direct);
  KX_CardQuery_Request batch;
  batch.m_strBatchName = L"春节礼包";
  auto expected = direct.call<KX_CardQuery_Reply>(31, batch);
  ASSERT_EQ(expected.m_vecCardNum.size(), 3000u);
  EXPECT_EQ(j["reply"], kx::toJson(expected));
  ASSERT_EQ(j["table"]["rows"].size(), 3000u);
  // The last row is checked because a stream cut short or shifted by one would show there first.
  EXPECT_EQ(j["table"]["rows"][2999][1], zelk::toUtf8(expected.m_vecCardNum[2999]));
  EXPECT_EQ(j["table"]["rows"][0][5], "春节礼包");
}

// The viewer can log in and read, but both writes must stop at 403.
TEST_F(WebGateway, WritesNeedTheEditAuthority) {
  std::string viewer = logIn("viewer", "view-pass");
  int status = 0;
  Json refused = query(viewer, "handle-channel", Json{{"m_iHandleType", 2}, {"m_strChannel", "x-refused"}}, &status);
  EXPECT_EQ(status, 403);
  EXPECT_EQ(refused["code"], "authority");
  query(viewer, "insert-mac", Json{{"m_vecMac", {"00:11:22:33:44:55"}}}, &status);
  EXPECT_EQ(status, 403);
  // The status alone does not prove that nothing was written, so the channel is looked for in the
  // server's reply and in its file.
  Json list = query(viewer, "select-channel", Json::object());
  for (const auto& c : list["reply"]["m_vecChannel"]) EXPECT_NE(c, "x-refused");
  EXPECT_EQ(server->readFile("QueryCondition.xml").find("x-refused"), std::string::npos);
}

TEST_F(WebGateway, IdleSessionsAreClosed) {
  startGateway(std::chrono::seconds(1));
  std::string cookie = logIn();
  EXPECT_EQ(web.m_pGateway->sessionCount(), 1u);
  // Polls the count for up to 500 x 10 ms = 5 s and stops as soon as it is zero. Asking with the
  // cookie instead would use the session and put off its closing.
  for (int i = 0; i < 500 && web.m_pGateway->sessionCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(web.m_pGateway->sessionCount(), 0u);
  int status = 0;
  query(cookie, "select-channel", Json::object(), &status);
  EXPECT_EQ(status, 401);
}

TEST(WebReplyJson, StreamsTheRecordsJsonFormAndZipsListsOfRecords) {
  KX_ServerSystemInfo_Reply r;
  r.m_Error = L"0";
  r.m_vecSystemInfo.push_back({L"gate", L"网关", L"ok", L"2016-08-01 10:00:00"});
  r.m_vecSystemInfo.push_back({L"db", L"数据库", L"busy \"hot\"", L"2016-08-01 10:01:00"});
  std::string text;
  size_t pieces = 0;
  // The sink appends to text and counts its calls. Both are captured by reference, so clearing
  // them between replies lets the same writer be used again.
  kx::web::JsonOut out([&](const char* d, size_t n) {
    text.append(d, n);
    ++pieces;
    return true;
  });
  kx::web::writeReplyJson(34, "server-info", &r, out);
  Json j = Json::parse(text);
  EXPECT_EQ(j["reply"], kx::toJson(r));
  // A list of records becomes one column per field, named list.field, whereas a plain list is one
  // column under its own name.
  EXPECT_EQ(j["table"]["columns"],
            Json({"m_vecSystemInfo.m_strServerName", "m_vecSystemInfo.m_strServerNameCn",
                  "m_vecSystemInfo.m_strSystemInfo", "m_vecSystemInfo.m_strCreateTime"}));
  EXPECT_EQ(j["table"]["rows"][1], Json({"db", "数据库", "busy \"hot\"", "2016-08-01 10:01:00"}));

  // Lists of unequal length leave null cells; a float that JSON cannot hold is null.
  KX_OnlineQuery_DaysOnline_Reply d;
  // The lists hold 2, 1 and 2 elements, and the table is as long as the longest. Row 1 thus has
  // its date, nulls where the shorter lists have ended, and a null for the infinity.
  d.m_vecDate = {L"2016-08-01", L"2016-08-02"};
  d.m_vecAvgOnline = {5};
  d.m_vecAvgMaxRatio = {0.1f, std::numeric_limits<float>::infinity()};
  text.clear();
  kx::web::writeReplyJson(10, "days-online", &d, out);
  j = Json::parse(text);
  EXPECT_EQ(j["table"]["rows"][1], Json::parse(R"(["2016-08-02", null, null, null])"));
  // 0.1f widened to double is about 0.100000001, which would not equal 0.1; the match needs the
  // float written in its short form.
  EXPECT_EQ(j["table"]["rows"][0][3], 0.1);
  EXPECT_EQ(j["reply"], kx::toJson(d));

  // A large reply goes out in pieces, not as one text.
  KX_Payment_Pay_Reply big;
  // 5000 times of 19 characters, with quotes and commas, make about 110 kB in the reply's list
  // alone, and the table repeats them.
  big.m_vecEventTime.assign(5000, L"2016-08-01 10:00:00");
  // Reset, since the two replies above have already been counted.
  pieces = 0;
  text.clear();
  kx::web::writeReplyJson(2, "pay", &big, out);
  EXPECT_GT(pieces, 3u);
  EXPECT_EQ(Json::parse(text)["table"]["rows"].size(), 5000u);
}

// Blanks before the number and text after it are passed over; a text without a leading number, or
// an empty one, gives level 0.
TEST(WebAuthority, ReadsTheLeadingNumber) {
  EXPECT_EQ(kx::web::authorityLevel("5"), 5);
  EXPECT_EQ(kx::web::authorityLevel(" 4级"), 4);
  EXPECT_EQ(kx::web::authorityLevel("管理员"), 0);
  EXPECT_EQ(kx::web::authorityLevel(""), 0);
}

}  // namespace

namespace {

// Runs a server of its own because it stops it midway, which would break the other tests of a
// shared one. The gateway must notice the loss on the next query, answer it and drop the session.
TEST(WebGatewayServerLoss, ALostServerConnectionEndsTheSessionWithAClearMessage) {
  kxtest::TimeZoneGuard tz("Asia/Shanghai");
  kxtest::ServerProcess server;
  server.start();
  kx::web::WebSettings s;
  s.m_iPort = 0;
  s.m_iServerPort = server.port();
  // Shorter than the client's 30 s read timeout below, so a gateway that waits its full time can
  // still answer before the client gives up.
  s.m_queryTimeout = std::chrono::seconds(20);
  s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
  s.m_strChartDir.clear();
  kx::web::Gateway gateway(s);
  std::string error;
  ASSERT_TRUE(gateway.start(error)) << error;
  const std::string origin = "http://127.0.0.1:" + std::to_string(gateway.port());
  httplib::Client http("127.0.0.1", gateway.port());
  http.set_read_timeout(30, 0);
  auto login = http.Post("/api/login", httplib::Headers{{"Origin", origin}},
                         R"({"account":"tester","password":"s3cret-pass"})", "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  std::string set = login->get_header_value("Set-Cookie");
  // The login's cookie and origin go with the later query, so its failure comes from the lost
  // server and not from a missing session.
  httplib::Headers h{{"Origin", origin}, {"Cookie", set.substr(0, set.find(';'))}};
  server.stop();
  auto r = http.Post("/api/query/select-channel", h, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502) << r->body;
  Json j = Json::parse(r->body);
  EXPECT_EQ(j["code"], "connection-lost");
  EXPECT_NE(j["error"].get<std::string>().find("请重新登录"), std::string::npos);
  // The session is gone rather than kept for a retry, in line with the message that asks for a new
  // login.
  EXPECT_EQ(gateway.sessionCount(), 0u);
  // Logging in while the server is away says so.
  auto again = http.Post("/api/login", httplib::Headers{{"Origin", origin}},
                         R"({"account":"tester","password":"s3cret-pass"})", "application/json");
  ASSERT_TRUE(again);
  // The credentials are right, so this must differ from the 401 of a refused login.
  EXPECT_EQ(again->status, 502);
  EXPECT_EQ(Json::parse(again->body)["code"], "server-unreachable");
}

}  // namespace

namespace {

// The cookie is Secure whenever browsers reach the console over HTTPS: its own
// certificate, or a proxy in front that ends TLS (PublicOrigin https://...).
TEST(WebGatewayHttps, TheCookieIsSecureUnderHttps) {
  kxtest::TimeZoneGuard tz("Asia/Shanghai");
  kxtest::ServerProcess server;
  server.start();
  // Owns the certificate and key files, so it has to outlive the gateways that are given their
  // paths.
  kxtest::TempDir dir("web-tls");
  const std::string cert = dir.file("console.crt").string(), key = dir.file("console.key").string();
  // -nodes leaves the key without a passphrase and -subj fills in the name, so openssl asks
  // nothing and the test cannot hang on a prompt.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 2 -keyout " + key +
                          " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  struct Case {
    const char* what;
    bool tls;
    std::string publicOrigin;
  };
  // In the second case the gateway itself speaks plain HTTP; the public origin alone must make the
  // cookie Secure.
  const Case cases[] = {{"own certificate", true, ""}, {"behind a TLS proxy", false, "https://console.example"}};
  for (const Case& c : cases) {
    kx::web::WebSettings s;
    s.m_iPort = 0;
    s.m_iServerPort = server.port();
    s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
    s.m_strChartDir.clear();
    s.m_strPublicOrigin = c.publicOrigin;
    if (c.tls) {
      s.m_strCertificate = cert;
      s.m_strKey = key;
    }
    kx::web::Gateway gateway(s);
    std::string error;
    ASSERT_TRUE(gateway.start(error)) << c.what << ": " << error;
    // Built after the start because port 0 lets the system choose the port. Behind the proxy a
    // browser would send the public origin, whatever address the gateway listens on.
    const std::string origin = c.tls ? "https://127.0.0.1:" + std::to_string(gateway.port()) : c.publicOrigin;
    // The scheme in the address decides whether this client speaks TLS.
    auto http = std::make_unique<httplib::Client>((c.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") +
                                                  std::to_string(gateway.port()));
    // The certificate is self-signed, so verifying it would fail the handshake before any cookie
    // is seen.
    http->enable_server_certificate_verification(false);
    const std::string body = R"({"account":"tester","password":"s3cret-pass"})";
    auto r = http->Post("/api/login", httplib::Headers{{"Origin", origin}}, body, "application/json");
    ASSERT_TRUE(r) << c.what;
    ASSERT_EQ(r->status, 200) << c.what << " " << r->body;
    EXPECT_NE(r->get_header_value("Set-Cookie").find("; Secure"), std::string::npos) << c.what;
    // The console's own address no longer counts as its origin behind the proxy.
    if (!c.tls) {
      // The same right credentials as before, so the origin is the one thing that can cause the
      // 403.
      auto foreign = http->Post("/api/login", httplib::Headers{{"Origin", "http://127.0.0.1:" + std::to_string(gateway.port())}},
                                body, "application/json");
      ASSERT_TRUE(foreign);
      EXPECT_EQ(foreign->status, 403);
    }
  }
}

}  // namespace
