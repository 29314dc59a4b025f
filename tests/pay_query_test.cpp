// Pay behaviour (type 2) over the network on a small statistics database
// whose figures are worked out by hand; the query without a start date
// in-process on a database holding every pay table.
#include <ctime>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "db/korvex_query_from_db.h"
#include "framework/zelk_service.h"
#include "framework/zelk_system.h"
#include "proto/catalogue.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::PayRow;
using zelk::String;
using Strings = std::vector<String>;

namespace {

class PayQuery : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    const std::string db = server->path("statistics.db");
    kxtest::createPayTables(db, {"user_log_pay_2016_8", "user_log_pay_2016_9"});
    const std::string aug = "user_log_pay_2016_8";
    kxtest::insertPay(db, {
        {aug, "2016-08-01 10:00:00", "Finish_Wechat", "u1", "pelvaro-xiaomi", 19800, "505", "100钻石送5钻石", "a|b|c", "d1", " Nick1 ", 1, "Pay", "13800000001"},
        {aug, "2016-08-02 11:00:00", "Finish", "u1", "dangbei", 1000, "0", "ignored", "x", "礼包"},
        {aug, "2016-08-03 12:00:00", "Finish_Ali", "u2", "v5-huawei", 1905, "501", "100钻石", nullptr, nullptr},
        {aug, "2016-08-03 13:00:00", "Order", "u3", "dangbei", 5000},
        {aug, "2016-08-04 09:00:00", "Watch", "u3", "dangbei"},
        {aug, "2016-08-04 09:30:00", "Watch", "u4", "dangbei"},
        {aug, "2016-08-04 10:00:00", "Load", "u4", "dangbei"},
        {aug, "2016-08-05 10:00:00", "Finish", "u9", "", 99900},                      // no channel: never read
        {aug, "2016-08-05 11:00:00", "Finish", "u9", "dangbei", 99900, "501", "x", "a", "d", "n", 0, "Login"},  // not a pay event
        {aug, "2016-08-06 11:00:00", "Refund", "u7", "dangbei", 700},                  // not counted
        {aug, "2016-08-31 23:59:59", "Finish", "u5", "v6-tcl", 200, "502", "500钻石", "p|q", "d10"},
        {"user_log_pay_2016_9", "2016-09-01 00:00:00", "Finish", "u6", "dangbei", 300},
    });
    // A payment without a phone is nobody's internal account.
    kxtest::sqliteExec(db, "UPDATE user_log_pay_2016_8 SET Phone = NULL WHERE UserId = 'u5';");
    server->setIni("Database", "ExcludeUserIds=u1,u2");
    server->setIni("Database", "ExcludePhones=13800000001,13900000000");
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete tz;
    tz = nullptr;
  }
  void SetUp() override { server->connect(client); }

  // The server's log lines so far, each with its stamp and level.
  static std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::istringstream in(server->log());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  KX_Payment_Pay_Reply ask(const wchar_t* start, const wchar_t* end, const wchar_t* channel = L"",
                           const wchar_t* goods = L"", const wchar_t* user = L"", int exclude = 0) {
    return client.call<KX_Payment_Pay_Reply>(2, kxtest::payRequest(start, end, channel, goods, user, exclude));
  }

  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
  kx::KorvexClient client;
};
kxtest::TimeZoneGuard* PayQuery::tz = nullptr;
kxtest::ServerProcess* PayQuery::server = nullptr;

TEST_F(PayQuery, AMonthOfEventsGivesTheTotalsAndTheListsNewestFirst) {
  auto r = ask(L"2016-08-01", L"2016-08-31");
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_iTotalCount, 4);
  EXPECT_EQ(r.m_iTotalMoney, 198 + 10 + 19 + 2);
  EXPECT_EQ(r.m_iPayUserNum, 3);
  EXPECT_EQ(r.m_iOrderMoney, 50);
  EXPECT_EQ(r.m_iOrderUserNum, 1);
  EXPECT_EQ(r.m_iOrderCount, 1);
  EXPECT_EQ(r.m_iWatchUserNum, 2);
  EXPECT_EQ(r.m_iWatchCount, 2);
  EXPECT_EQ(r.m_iLoadUserNum, 1);
  EXPECT_EQ(r.m_iLoadCount, 1);
  EXPECT_EQ(r.m_vecEventTime, (Strings{L"2016-08-31 23:59:59", L"2016-08-03 12:00:00", L"2016-08-02 11:00:00", L"2016-08-01 10:00:00"}));
  EXPECT_EQ(r.m_vecUserId, (Strings{L"u5", L"u2", L"u1", L"u1"}));
  EXPECT_EQ(r.m_vecUserNick, (Strings{L"nick", L"nick", L"nick", L"Nick1"}));
  EXPECT_EQ(r.m_vecPayType, (Strings{L"其他", L"支付宝支付", L"其他", L"微信支付"}));
  EXPECT_EQ(r.m_vecGoodsPrice, (Strings{L"2", L"19", L"10", L"198"}));
  // No entry where EventDescribe is NULL; the description stands in for goods id 0.
  EXPECT_EQ(r.m_vecGoodsName, (Strings{L"500钻石", L"礼包", L"100钻石送5钻石"}));
  EXPECT_EQ(r.m_vecEventValue1, (Strings{L"p", L"x", L"a"}));
  EXPECT_EQ(r.m_vecEventValue2, (Strings{L"q", L"", L"bc"}));
  EXPECT_EQ(r.m_vecIsFirst, (std::vector<int32_t>{0, 0, 0, 1}));
}

TEST_F(PayQuery, LogsTheStatementTheTableCountAndThePayerCounts) {
  ask(L"2016-08-01", L"2016-08-31", L"", L"", L"u1");
  ASSERT_TRUE(server->waitForLog("总金额:208,"));
  std::vector<std::string> lines;
  std::istringstream in(server->log());
  for (std::string line; std::getline(in, line);) {
    size_t text = line.find("] ");  // continuation lines of a multi-line entry have no stamp
    lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
  }
  size_t sql = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("strSql = SELECT EventTime", 0) == 0 && lines[i].find("UserId = ?") != std::string::npos) sql = i;
  ASSERT_LT(sql + 4, lines.size());
  EXPECT_EQ(lines[sql + 1], "size = 1");
  EXPECT_EQ(lines[sql + 2], "UserId size = 2");
  EXPECT_EQ(lines[sql + 3], "UserId size = 1");
  EXPECT_EQ(lines[sql + 4], "付费行为，总金额:208,支付人数:1,总条目:2 ");
  // Request values are bound, never part of the statement text.
  EXPECT_EQ(lines[sql].find("u1"), std::string::npos);
}

TEST_F(PayQuery, FiltersNarrowTheRows) {
  struct Case {
    const char* name;
    const wchar_t *start, *end, *channel, *goods, *user;
    int exclude;
    int count, money;
  };
  const std::vector<Case> cases = {
      {"one user", L"2016-08-01", L"2016-08-31", L"", L"", L"u1", 0, 2, 208},
      {"goods label matches GoodsName alone under product type 0", L"2016-08-01", L"2016-08-31", L"", L"100钻石", L"", 0, 1, 19},
      {"channel V6 means every v6- channel", L"2016-08-01", L"2016-08-31", L"V6", L"", L"", 0, 1, 2},
      {"range across two monthly tables", L"2016-08-15", L"2016-9-30", L"", L"", L"", 0, 2, 5},
      {"internal accounts left out", L"2016-08-01", L"2016-08-31", L"", L"", L"", -1, 1, 2},
      {"any other value keeps them", L"2016-08-01", L"2016-08-31", L"", L"", L"", 1, 4, 229},
  };
  for (const Case& c : cases) {
    auto r = ask(c.start, c.end, c.channel, c.goods, c.user, c.exclude);
    EXPECT_EQ(r.m_Error, L"0") << c.name;
    EXPECT_EQ(r.m_iTotalCount, c.count) << c.name;
    EXPECT_EQ(r.m_iTotalMoney, c.money) << c.name;
  }
}

TEST_F(PayQuery, TheProductTypeIsThatOfTheAskingConnection) {
  kx::KorvexClient other;
  server->connect(other);
  other.send(1, KX_SendProductType{2});
  KX_Payment_Pay_Request r;
  r.m_strStartDate = L"2016-08-01";
  r.m_strEndDate = L"2016-08-31";
  r.m_strChannel = L"pelvaro-xiaomi";
  r.m_strGoodsName = L"100钻石";
  // Product type 2: the channel and both 100-diamond goods.
  auto typed = other.call<KX_Payment_Pay_Reply>(2, r);
  EXPECT_EQ(typed.m_iTotalCount, 1);
  EXPECT_EQ(typed.m_iTotalMoney, 198);
  // This connection never sent a product type: no channel condition, GoodsName alone.
  auto plain = client.call<KX_Payment_Pay_Reply>(2, r);
  EXPECT_EQ(plain.m_iTotalCount, 1);
  EXPECT_EQ(plain.m_iTotalMoney, 19);
  // Product type 1 honours the channel without the product's goods labels.
  other.send(1, KX_SendProductType{1});
  r.m_strChannel = L"v5-huawei";
  auto one = other.call<KX_Payment_Pay_Reply>(2, r);
  EXPECT_EQ(one.m_iTotalMoney, 19);
}

TEST_F(PayQuery, RequestsThatCannotRunSayWhy) {
  auto bad = ask(L"2016-13-01", L"2016-08-31");
  EXPECT_NE(bad.m_Error.find(L"m_strStartDate"), String::npos) << zelk::toUtf8(bad.m_Error);
  EXPECT_EQ(bad.m_iTotalCount, 0);
  auto missing = ask(L"2017-01-01", L"2017-01-31");
  EXPECT_NE(missing.m_Error.find(L"_Connection.Execute('"), String::npos) << zelk::toUtf8(missing.m_Error);
  EXPECT_TRUE(server->waitForLog("Read_Payment_Pay, "));
  // The connection is still usable afterwards.
  EXPECT_EQ(ask(L"2016-08-01", L"2016-08-31").m_iTotalCount, 4);
}

TEST_F(PayQuery, RequestTextsCannotForgeLogLines) {
  const wchar_t* forged = L"2016-08-01\n2026-12-18 09:00:00.000 [error] FORGED\r\x01";
  auto pay = ask(forged, L"2016-08-31");
  EXPECT_NE(pay.m_Error.find(L"is not a date"), String::npos) << zelk::toUtf8(pay.m_Error);
  KX_OverviewPay_Request overview;
  overview.m_strToday = forged;
  overview.m_strMonthStart = forged;
  overview.m_iLastMonthDays = 31;
  client.call<KX_OverviewPay_Reply>(15, overview);
  ASSERT_TRUE(server->waitForLog("结束查询"));
  size_t quoting = 0;
  for (const std::string& line : logLines()) {
    EXPECT_NE(line.rfind("2026-12-18 09:00:00.000", 0), 0u) << line;
    if (line.find("FORGED") == std::string::npos) continue;
    ++quoting;
    EXPECT_NE(line.find("2016-08-01\\n2026-12-18 09:00:00.000 [error] FORGED\\r\\x01"), std::string::npos) << line;
  }
  EXPECT_GE(quoting, 2u);  // both requests' failures quote the text, each within its own line
}

TEST_F(PayQuery, ARangeIntoTheFarFutureReadsTheTablesUpToThisMonth) {
  auto far = ask(L"2016-08-01", L"9999-12-31");
  // Every month from August 2016 to the current one: the tables a range to today reads.
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const int months = (t.tm_year + 1900 - 2016) * 12 + (t.tm_mon + 1) - 8 + 1;
  std::string size, sql;
  for (const std::string& line : logLines()) {
    if (line.find("] size = ") != std::string::npos) size = line.substr(line.find("] size = ") + 2);
    if (line.find("] strSql = ") != std::string::npos) sql = line;
  }
  EXPECT_EQ(size, "size = " + std::to_string(months));
  // This database has two of those tables: the statement fails, and its log lines quote it cut short.
  EXPECT_NE(far.m_Error.find(L"no such table"), String::npos) << zelk::toUtf8(far.m_Error.substr(0, 200));
  EXPECT_LT(sql.size(), 4096u + 100u);
}

// In-process on a statistics file holding every pay table: without a start
// date the query reads all of them, from the table of the months before the
// cut-off to the current month, whatever the event times.
TEST(PayQueryWithoutStartDate, ReadsTheRowsOfEveryTableFromTheFirstPayTableOn) {
  kxtest::TimeZoneGuard tz("Asia/Shanghai");
  kxtest::TempDir dir("korvex_pay_all");
  zelk::setExecutableFolderForTesting(dir.path().string());
  const std::string db = dir.file("statistics.db").string();
  kxtest::createAllPayTables(db);
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d 00:00:01", &t);
  const std::string current = "user_log_pay_" + std::to_string(t.tm_year + 1900) + "_" + std::to_string(t.tm_mon + 1);
  kxtest::insertPay(db, {
      {"user_log_pay_2015_11", "2015-10-20 10:00:00", "Finish", "u1", "dangbei", 100},
      {"user_log_pay_2015_12", "2015-12-01 00:00:00", "Finish", "u2", "dangbei", 200},
      {"user_log_pay_2016_8", "2016-08-15 12:00:00", "Finish", "u3", "dangbei", 400},
      // A row whose time lies outside its table's month is read all the same.
      {"user_log_pay_2016_9", "2030-01-01 00:00:00", "Finish", "u4", "dangbei", 800},
      {current, stamp, "Finish", "u5", "dangbei", 1600},
  });
  std::ofstream(dir.file("statistics.udl")) << "[oledb]\nProvider=SQLite;Data Source=statistics.db\n";
  kx::DatabaseSettings settings;
  settings.dataLinkFile = zelk::StringHelper::utf8ToWide(dir.file("statistics.udl").string());
  Korvex_QueryFromDB stats(zelk::currentThreadId(), settings);
  ASSERT_TRUE(stats.open(stats.dbUrl()));
  KX_Payment_Pay_Request request;  // no start date, no end date
  KX_Payment_Pay_Reply reply;
  String error = L"0";
  EXPECT_TRUE(stats.Read_Payment_Pay(kx::QueryContext{}, request, reply, error));
  zelk::setExecutableFolderForTesting("");
  EXPECT_EQ(error, L"0");
  EXPECT_EQ(reply.m_iTotalCount, 5);
  EXPECT_EQ(reply.m_iTotalMoney, 1 + 2 + 4 + 8 + 16);
  EXPECT_EQ(reply.m_vecUserId, (Strings{L"u4", L"u5", L"u3", L"u2", L"u1"}));  // newest first
}

}  // namespace
