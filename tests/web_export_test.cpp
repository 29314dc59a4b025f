// korvex-web's full exports and cancel over real HTTP, against a real
// KorvexSvr on a small statistics database: the exported CSV holds exactly
// the rows of the range's day requests (bounds of days included), in the
// order of the whole range's reply, with the page's CSV cell rules; its
// progress counts the parts and rows; a cancel stops the server's statement
// (of a query or of an export's part) and leaves the session logged in; a
// cut export is seen cut.
#include <httplib.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tools/web/export_stream.h"
#include "tools/web/gateway.h"

using Json = nlohmann::json;
using kxtest::PayRow;

namespace {

class WebExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    const std::string db = server->path("statistics.db");
    const std::string aug = "user_log_pay_2016_8";
    kxtest::createPayTables(db, {aug});
    // The first and last instants of days, texts a spreadsheet would run,
    // separators that need quotes, and a day without rows (08-03).
    std::vector<PayRow> rows = {
        {aug, "2016-08-01 00:00:00", "Finish", "u1", "pelvaro-xiaomi", 19800},
        {aug, "2016-08-01 23:59:59", "Finish", "u2", "v5-huawei", 1905},
        {aug, "2016-08-02 00:00:00", "Order", "u3", "dangbei", 600},
        {aug, "2016-08-02 12:30:00", "Finish", "=HYPERLINK(1)", "dangbei", 600},
        {aug, "2016-08-04 08:00:00", "Finish", "-42", "a,b", 1200},
        {aug, "2016-08-04 23:59:59", "Watch", "u5", "dangbei", 0},
    };
    rows[3].userNick = "say \"hi\"";
    rows[4].userNick = "@home";
    kxtest::insertPay(db, rows);
    // July's pay "table" counts to a billion before it gives its (no) rows.
    kxtest::createEndlessPayView(db, "user_log_pay_2016_7", aug);
    server->setIni("Database", "QueryTimeout=0");
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete tz;
    tz = nullptr;
  }

  void SetUp() override {
    kx::web::WebSettings s;
    s.m_iPort = 0;
    s.m_iServerPort = server->port();
    s.m_queryTimeout = std::chrono::seconds(30);
    s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
    s.m_strChartDir.clear();
    startGateway(s);
  }
  void startGateway(const kx::web::WebSettings& s) {
    gateway.reset();
    gateway = std::make_unique<kx::web::Gateway>(s);
    std::string error;
    ASSERT_TRUE(gateway->start(error)) << error;
    origin = "http://127.0.0.1:" + std::to_string(gateway->port());
    cookie = logIn();
    settings = s;
  }

  httplib::Client http() {
    httplib::Client c("127.0.0.1", gateway->port());
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Result post(const std::string& path, const Json& body, const std::string& who) {
    httplib::Headers h{{"Origin", origin}};
    if (!who.empty()) h.emplace("Cookie", who);
    return http().Post(path.c_str(), h, body.dump(), "application/json");
  }
  httplib::Result get(const std::string& path, const std::string& who) {
    return http().Get(path.c_str(), httplib::Headers{{"Cookie", who}});
  }
  std::string logIn() {
    auto r = post("/api/login", Json{{"account", kxtest::ServerProcess::kAccount},
                                     {"password", kxtest::ServerProcess::kPassword}}, "");
    EXPECT_TRUE(r && r->status == 200);
    if (!r) return {};
    const std::string set = r->get_header_value("Set-Cookie");
    return set.substr(0, set.find(';'));
  }
  Json query(const Json& request, const std::string& who) {
    auto r = post("/api/query/pay", Json{{"request", request}}, who);
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r ? Json::parse(r->body) : Json();
  }
  static Json range(const char* first, const char* last) {
    return Json{{"m_strStartDate", first}, {"m_strEndDate", last}};
  }
  // The export's id, or empty with the refusal's status.
  std::string startExport(const Json& request, int* status = nullptr, const std::string& name = "pay") {
    auto r = post("/api/export/" + name, Json{{"request", request}}, cookie);
    EXPECT_TRUE(r);
    if (!r) return {};
    if (status) *status = r->status;
    return r->status == 200 ? Json::parse(r->body)["id"].get<std::string>() : "";
  }
  // How often the server's log holds text so far.
  static size_t seen(const std::string& text) {
    const std::string log = server->log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // Waits (bounded) until the log holds text more often than before.
  static bool waitForMore(const std::string& text, size_t before) {
    for (int i = 0; i < 400; ++i) {
      if (seen(text) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  static constexpr const char* kStopped = "cancelled its request of type 2: its statement is stopped";
  Json progress(const std::string& id) { return Json::parse(get("/api/export/" + id + "/progress", cookie)->body); }

  // The table rows of an answer as CSV lines, the cells written as the export writes them.
  static std::vector<std::string> csvLines(const Json& answer) {
    std::vector<std::string> lines;
    for (const Json& row : answer["table"]["rows"]) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        if (c) line += ',';
        if (row[c].is_null()) continue;
        line += kx::web::csvCell(row[c].is_string() ? row[c].get<std::string>() : row[c].dump(), !row[c].is_string());
      }
      lines.push_back(line);
    }
    return lines;
  }
  static std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }

  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
  std::unique_ptr<kx::web::Gateway> gateway;
  std::string origin, cookie;
  kx::web::WebSettings settings;  // those of the gateway running
};
kxtest::TimeZoneGuard* WebExport::tz = nullptr;
kxtest::ServerProcess* WebExport::server = nullptr;

TEST_F(WebExport, TheCsvHoldsTheRowsOfTheDayRequestsInTheOrderOfTheWholeRange) {
  const std::string id = startExport(range("2016-08-01", "2016-08-05"));
  ASSERT_FALSE(id.empty());
  auto csv = get("/api/export/" + id + ".csv", cookie);
  ASSERT_TRUE(csv);
  ASSERT_EQ(csv->status, 200);
  EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_NE(csv->get_header_value("Content-Disposition").find("pay-2016-08-01-2016-08-05.csv"), std::string::npos);
  ASSERT_EQ(csv->body.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
  const std::vector<std::string> lines = split(csv->body.substr(3));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("用户"), std::string::npos) << "the header has the page's labels: " << lines[0];
  const std::vector<std::string> rows(lines.begin() + 1, lines.end());

  // The union of the day requests, last day first ...
  std::vector<std::string> days;
  for (const char* day : {"2016-08-05", "2016-08-04", "2016-08-03", "2016-08-02", "2016-08-01"}) {
    const Json answer = query(range(day, day), cookie);
    ASSERT_EQ(answer["reply"]["m_Error"], "0");
    for (const std::string& line : csvLines(answer)) days.push_back(line);
  }
  EXPECT_EQ(rows, days);
  // ... which is the whole range's reply, row for row.
  EXPECT_EQ(rows, csvLines(query(range("2016-08-01", "2016-08-05"), cookie)));
  EXPECT_EQ(rows.size(), 4u) << "the finished payments of the five days";

  // A text a spreadsheet would run gets its ', a number-like text keeps its form, separators are quoted.
  EXPECT_NE(csv->body.find(",'=HYPERLINK(1),"), std::string::npos) << csv->body;
  EXPECT_NE(csv->body.find(",-42,"), std::string::npos);
  EXPECT_NE(csv->body.find("\"say \"\"hi\"\"\""), std::string::npos);
  EXPECT_NE(csv->body.find(",'@home,"), std::string::npos);
  EXPECT_NE(csv->body.find("\"a,b\""), std::string::npos);

  const Json p = progress(id);
  EXPECT_EQ(p["state"], "done");
  EXPECT_EQ(p["parts"], 5);
  EXPECT_EQ(p["partsDone"], 5);
  EXPECT_EQ(p["rows"], 4);
  // An export is read once.
  EXPECT_EQ(get("/api/export/" + id + ".csv", cookie)->status, 409);
}

TEST_F(WebExport, AReplyOfMoreRowsThanThePageHoldsComesWithItsTotalsAlone) {
  auto ask = [&](int maxRows) {
    auto r = post("/api/query/pay", Json{{"request", range("2016-08-01", "2016-08-05")}, {"maxRows", maxRows}}, cookie);
    EXPECT_TRUE(r && r->status == 200);
    return r ? Json::parse(r->body) : Json();
  };
  const Json whole = query(range("2016-08-01", "2016-08-05"), cookie);
  const Json cut = ask(3), kept = ask(4);
  EXPECT_EQ(cut["listsOmitted"], 4);
  EXPECT_TRUE(cut["reply"]["m_vecEventTime"].empty());
  EXPECT_TRUE(cut["table"]["rows"].empty());
  for (const char* total : {"m_iTotalMoney", "m_iPayUserNum", "m_iTotalCount", "m_iOrderCount", "m_iWatchCount"})
    EXPECT_EQ(cut["reply"][total], whole["reply"][total]) << total;
  EXPECT_FALSE(kept.contains("listsOmitted"));
  EXPECT_EQ(kept, whole);
}

TEST_F(WebExport, RequestsThatCannotBeExportedAreRefused) {
  struct Case {
    const char* label;
    std::string name;
    Json request;
    int status;
  };
  const Case cases[] = {
      {"a type whose days do not add up", "consumption", range("2016-08-01", "2016-08-05"), 400},
      {"an unknown type", "nothing", range("2016-08-01", "2016-08-05"), 404},
      {"not a date", "pay", range("2016-08-01", "2016-08-32"), 400},
      {"the end before the start", "pay", range("2016-08-05", "2016-08-01"), 400},
      {"the -1 start date", "pay", range("-1", "2016-08-01"), 400},
      {"more than ten years of days", "pay", range("2000-01-01", "2016-08-01"), 400},
      {"a field of the wrong type", "pay", Json{{"m_strStartDate", 5}}, 400},
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_TRUE(startExport(c.request, &status, c.name).empty()) << c.label;
    EXPECT_EQ(status, c.status) << c.label;
  }
  // Another session's export, and one without a session, are not found.
  const std::string id = startExport(range("2016-08-01", "2016-08-02"));
  ASSERT_FALSE(id.empty());
  const std::string other = logIn();
  EXPECT_EQ(get("/api/export/" + id + ".csv", other)->status, 404);
  EXPECT_EQ(get("/api/export/" + id + "/progress", other)->status, 404);
  EXPECT_EQ(get("/api/export/" + id + ".csv", "")->status, 401);
  EXPECT_EQ(get("/api/export/" + id + ".csv", cookie)->status, 200);
  // A session keeps a bounded number of exports.
  int status = 200;
  for (int i = 0; i < 20 && status == 200; ++i) startExport(range("2016-08-01", "2016-08-02"), &status);
  EXPECT_EQ(status, 429);
}

TEST_F(WebExport, ACancelStopsTheServersStatementAndTheSessionGoesOn) {
  // Nothing runs: nothing to cancel.
  auto idle = post("/api/cancel", Json::object(), cookie);
  ASSERT_TRUE(idle);
  EXPECT_EQ(Json::parse(idle->body)["cancelling"], false);
  // July's statement runs until it is stopped.
  const size_t stopped = seen(kStopped);
  auto endless = std::async(std::launch::async, [&] { return query(range("2016-07-01", "2016-07-31"), cookie); });
  // A free worker takes the request at once; the pause lets its statement
  // start (a request's lines are written when it ends, so none tells).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto asked = post("/api/cancel", Json::object(), cookie);
  ASSERT_TRUE(asked);
  EXPECT_EQ(Json::parse(asked->body)["cancelling"], true);
  ASSERT_EQ(endless.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(endless.get()["reply"]["m_Error"], "查询已取消");
  EXPECT_TRUE(waitForMore(kStopped, stopped)) << server->log();
  // Still logged in, and its next request is its own reply.
  const Json august = query(range("2016-08-01", "2016-08-31"), cookie);
  EXPECT_EQ(august["reply"]["m_Error"], "0");
  EXPECT_EQ(august["reply"]["m_iTotalMoney"], 19800 / 100 + 19 + 6 + 12);
}

// A request that runs longer than IdleTimeout keeps its session: the session
// is in use, not idle, and its idle time counts from the end of the answer.
TEST_F(WebExport, ASessionIsNotIdleWhileItsRequestRuns) {
  kx::web::WebSettings s = settings;
  s.m_idleTimeout = std::chrono::seconds(1);
  startGateway(s);
  auto endless = std::async(std::launch::async, [&] { return query(range("2016-07-01", "2016-07-31"), cookie); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the reaper looks twice a second
  auto asked = post("/api/cancel", Json::object(), cookie);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 200) << asked->body;
  ASSERT_EQ(endless.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(endless.get()["reply"]["m_Error"], "查询已取消");
  const Json august = query(range("2016-08-01", "2016-08-31"), cookie);
  EXPECT_EQ(august["reply"]["m_Error"], "0");
}

// Logging out while a query runs stops that query rather than waiting for it.
TEST_F(WebExport, ALogoutStopsTheRunningQuery) {
  const size_t stopped = seen(kStopped);
  auto endless = std::async(std::launch::async, [&] {
    auto r = post("/api/query/pay", Json{{"request", range("2016-07-01", "2016-07-31")}}, cookie);
    return r ? r->status : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto out = std::async(std::launch::async, [&] { return post("/api/logout", Json::object(), cookie); });
  ASSERT_EQ(out.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the logout waited for the query";
  EXPECT_EQ(out.get()->status, 200);
  ASSERT_EQ(endless.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(endless.get(), 200);  // answered, as cancelled
  EXPECT_TRUE(waitForMore(kStopped, stopped)) << server->log();
  auto after = get("/api/session", cookie);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
}

TEST_F(WebExport, ACancelledExportIsCutAndItsStatementStopped) {
  const std::string id = startExport(range("2016-07-30", "2016-08-02"));
  ASSERT_FALSE(id.empty());
  const size_t stopped = seen(kStopped);
  auto csv = std::async(std::launch::async, [&] { return get("/api/export/" + id + ".csv", cookie); });
  // The August days come first (last day first), then July's endless days.
  // A free worker takes the request at once; the pause lets its statement
  // start (a request's lines are written when it ends, so none tells).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(progress(id)["partsDone"], 2);
  ASSERT_TRUE(post("/api/export/" + id + "/cancel", Json::object(), cookie));
  ASSERT_EQ(csv.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto cut = csv.get();
  // The body ends without its last chunk: the download fails rather than look whole.
  EXPECT_TRUE(!cut || cut->body.empty() || cut.error() != httplib::Error::Success);
  const Json p = progress(id);
  EXPECT_EQ(p["state"], "cancelled");
  EXPECT_EQ(p["partsDone"], 2);
  EXPECT_EQ(p["rows"], 3);
  EXPECT_TRUE(waitForMore(kStopped, stopped)) << server->log();
  EXPECT_EQ(query(range("2016-08-01", "2016-08-01"), cookie)["reply"]["m_iTotalMoney"], 19800 / 100 + 19);
}

TEST(CsvCell, FollowsThePagesRules) {
  struct Case {
    const char* text;
    bool number;
    const char* cell;
  };
  const Case cases[] = {
      {"plain", false, "plain"},       {"=1+2", false, "'=1+2"},      {"+86 123", false, "'+86 123"},
      {"-42", false, "-42"},           {"-4.5e3", false, "-4.5e3"},   {"-", false, "'-"},
      {"@home", false, "'@home"},      {"\tx", false, "'\tx"},        {"-5", true, "-5"},
      {"a,b", false, "\"a,b\""},       {"say \"hi\"", false, "\"say \"\"hi\"\"\""},
      {"\rx", false, "\"'\rx\""},      {"", false, ""},               {".5", false, ".5"},
  };
  for (const Case& c : cases) EXPECT_EQ(kx::web::csvCell(c.text, c.number), c.cell) << c.text;
}

}  // namespace
