// korvex-web's own calls over real HTTP on loopback, against a real
// KorvexSvr: the per-account saved views in their SQLite file (checks of
// names and addresses, duplicates, one account never reaching another's
// views, the file outliving the gateway) and the latest day with data,
// learned without the session's product type and with it restored after.
#include <httplib.h>

#include <gtest/gtest.h>

#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/web_fixture.h"
#include "tools/web/gateway.h"
#include "tools/web/reply_json.h"

using Json = nlohmann::json;

namespace {

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

class WebConsoleApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    const std::string aug = "user_log_lobby_2016_8";
    // People online up to 2016-08-21 on v4; nothing after.
    kxtest::sqliteExec(server->path("statistics.db"),
                       kxtest::lobbyTablesSql({aug}, demodata::Dialect::Sqlite) +
                           kxtest::lobbyInsertSql({{aug, "2016-08-20 12:00:00", "Online", nullptr, "10"},
                                                   {aug, "2016-08-21 12:00:00", "Online", nullptr, "30"}}));
    kxtest::addViewer(*server);
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete tz;
    tz = nullptr;
  }

  void SetUp() override { start(); }

  void start() {
    kx::web::WebSettings s = kxtest::testWebSettings(server->port());
    s.m_strViewsFile = dir.file("views.db").string();
    web.start(s);
    origin = web.m_strOrigin;
  }

  httplib::Client http() { return web.client(); }

  // {status, body}
  std::pair<int, Json> post(const std::string& path, const Json& body, const std::string& cookie) {
    auto r = http().Post(path.c_str(), {{"Origin", origin}, {"Cookie", cookie}}, body.dump(), "application/json");
    if (!r) return {0, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }
  std::pair<int, Json> get(const std::string& path, const std::string& cookie) {
    auto r = http().Get(path.c_str(), {{"Cookie", cookie}});
    if (!r) return {0, Json()};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }

  std::string logIn(const char* account, const char* password, int productType = 0) {
    auto r = http().Post("/api/login", {{"Origin", origin}},
                         Json{{"account", account}, {"password", password}, {"productType", productType}}.dump(),
                         "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    if (!r) return {};
    const std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }

  static std::vector<std::string> names(const Json& list) {
    std::vector<std::string> n;
    for (const Json& v : list["views"]) n.push_back(v["name"].get<std::string>());
    return n;
  }

  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
  kxtest::TempDir dir{"web_console_api"};
  kxtest::TestGateway web;
  std::string origin;
};
kxtest::TimeZoneGuard* WebConsoleApi::tz = nullptr;
kxtest::ServerProcess* WebConsoleApi::server = nullptr;

TEST_F(WebConsoleApi, SavedViewsAreCheckedKeptPerAccountAndOutliveTheGateway) {
  const std::string tester = logIn(kxtest::ServerProcess::kAccount, kxtest::ServerProcess::kPassword);
  const std::string viewer = logIn("viewer", "view-pass");
  const std::string august = "#/payments/pay?m_strStartDate=2016-08-01&m_strEndDate=2016-08-31&pt=0&run=1";
  auto [status, created] = post("/api/views", Json{{"name", " 八月付费 "}, {"address", august}}, tester);
  ASSERT_EQ(status, 200) << created;
  const int64_t id = created["id"].get<int64_t>();

  // What is refused, and how; nothing of it is stored.
  struct Case {
    const char* what;
    Json body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"the same name again", {{"name", "八月付费"}, {"address", "#/lobby/days-online"}}, 409, "duplicate"},
      {"an empty name", {{"name", ""}, {"address", august}}, 400, "bad-name"},
      {"a name of blanks", {{"name", "   "}, {"address", august}}, 400, "bad-name"},
      {"a name of 61 characters", {{"name", repeated("视", 61)}, {"address", august}}, 400, "bad-name"},
      {"a control character", {{"name", "a\nb"}, {"address", august}}, 400, "bad-name"},
      {"no name at all", {{"address", august}}, 400, "bad-name"},
      {"a script address", {{"name", "x"}, {"address", "javascript:alert(1)"}}, 400, "bad-address"},
      {"another site", {{"name", "x"}, {"address", "https://example.com/#/payments"}}, 400, "bad-address"},
      {"an address with a blank", {{"name", "x"}, {"address", "#/payments/pay?a= b"}}, 400, "bad-address"},
  };
  for (const Case& c : cases) {
    auto [s, body] = post("/api/views", c.body, tester);
    EXPECT_EQ(s, c.status) << c.what << ": " << body;
    EXPECT_EQ(body.value("code", ""), c.code) << c.what;
  }
  EXPECT_EQ(post("/api/views", Json{{"name", repeated("视", 60)}, {"address", "#/cards"}}, tester).first, 200)
      << "60 characters are a name";
  EXPECT_EQ(post("/api/views/" + std::to_string(id + 1) + "/delete", Json::object(), tester).first, 200);
  // A name that looks like SQL is only a name.
  const std::string sqlish = "x'); DROP TABLE saved_view; --";
  EXPECT_EQ(post("/api/views", Json{{"name", sqlish}, {"address", "#/lobby/days-online?run=1"}}, tester).first, 200);
  EXPECT_EQ(names(get("/api/views", tester).second), (std::vector<std::string>{"x'); DROP TABLE saved_view; --", "八月付费"}));

  // Another account sees none of them and can change none.
  EXPECT_TRUE(get("/api/views", viewer).second["views"].empty());
  const std::string one = "/api/views/" + std::to_string(id);
  EXPECT_EQ(post(one + "/rename", Json{{"name", "mine"}}, viewer).first, 404);
  EXPECT_EQ(post(one + "/delete", Json::object(), viewer).first, 404);
  EXPECT_EQ(post("/api/views", Json{{"name", "八月付费"}, {"address", august}}, viewer).first, 200)
      << "names are unique per account only";

  // Renames: to a free name, not to a taken or empty one, not of a view that is not there.
  EXPECT_EQ(post(one + "/rename", Json{{"name", "八月"}}, tester).first, 200);
  EXPECT_EQ(post(one + "/rename", Json{{"name", sqlish}}, tester).second.value("code", ""), "duplicate");
  EXPECT_EQ(post(one + "/rename", Json{{"name", ""}}, tester).second.value("code", ""), "bad-name");
  EXPECT_EQ(post("/api/views/999/rename", Json{{"name", "y"}}, tester).first, 404);
  EXPECT_EQ(post("/api/views/abc/delete", Json::object(), tester).first, 404);

  // The file outlives the gateway; sessions do not, so log in again.
  start();
  const std::string again = logIn(kxtest::ServerProcess::kAccount, kxtest::ServerProcess::kPassword);
  const Json kept = get("/api/views", again).second;
  ASSERT_EQ(names(kept), (std::vector<std::string>{"x'); DROP TABLE saved_view; --", "八月"}));
  EXPECT_EQ(kept["views"][1]["address"], august);
  EXPECT_EQ(post(one + "/delete", Json::object(), again).first, 200);
  EXPECT_EQ(post(one + "/delete", Json::object(), again).first, 404) << "deleting twice";
  EXPECT_EQ(names(get("/api/views", again).second), std::vector<std::string>{sqlish});

  // Without a session nothing is shown.
  EXPECT_EQ(get("/api/views", "").first, 401);
}

TEST_F(WebConsoleApi, TheLatestDayIsLearnedWithoutTheProductTypeWhichStaysTheSessions) {
  // Product type 2 keeps only v5 samples: the v4 days would be invisible to it.
  const std::string cookie = logIn(kxtest::ServerProcess::kAccount, kxtest::ServerProcess::kPassword, 2);
  auto [status, latest] = get("/api/latest-data", cookie);
  ASSERT_EQ(status, 200) << latest;
  EXPECT_EQ(latest["day"], "2016-08-21");
  EXPECT_EQ(latest["month"], "2016-08");
  // The session's own product type is back: the same day shows nobody online for it.
  auto [qs, reply] = post("/api/query/days-online",
                          Json{{"request", {{"m_strStartDate", "2016-08-21"}, {"m_iDays", 1}}}}, cookie);
  ASSERT_EQ(qs, 200) << reply;
  EXPECT_EQ(reply["reply"]["m_vecMaxOnline"], Json::array({0}));
  // Asked again, it is the answer kept.
  EXPECT_EQ(get("/api/latest-data", cookie).second["day"], "2016-08-21");
  EXPECT_EQ(get("/api/latest-data", "").first, 401);
}

}  // namespace
