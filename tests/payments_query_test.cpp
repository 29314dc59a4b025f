// Consumption (type 3), gift-card use (type 5), zero-price purchases (type
// 26) and payment preference (type 27) over the network, on one small
// statistics database whose figures are worked out by hand: on SQLite, and
// the same rows on a real PostgreSQL server for the portability of the
// statements.
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/stats_fixture.h"

using demodata::Dialect;
using kxtest::PayRow;
using kxtest::ZeroPriceRow;
using zelk::String;
using Strings = std::vector<String>;
using Ints = std::vector<int32_t>;

namespace {

// One table per month, named year_month without a leading zero. A row has to be put into the table
// of its own month, since nothing here derives the table from the time.
const std::string kJul = "user_log_pay_2016_7", kAug = "user_log_pay_2016_8", kJun = "user_log_pay_2016_6";
const std::string kJun17 = "user_log_pay_2017_6", kZeroAug = "user_log_LingYuanGou_2016_8";

// Rows from here always go into the August 2016 table, so the time has to lie in that month. Only
// the state Finish counts as consumption; u5's Fail row is there to be left out.
PayRow cost(const std::string& time, const std::string& user, const std::string& channel, const char* change,
            const std::string& state = "Finish") {
  PayRow r{kAug, time, state, user, channel};
  r.eventType = "Cost";
  r.eventName = "CostDiamond";
  // The blanks on both sides are deliberate: the consumption reply is expected to hold the trimmed
  // text 道具A.
  r.eventDescribe = " 道具A ";
  r.changeNum = change;
  return r;
}

// A null describe or change stands for a missing value in the row. The price is in hundredths and
// matters for the Order state: 5000 comes back as an order money of 50.
PayRow gift(const std::string& table, const std::string& time, const std::string& state, const std::string& user,
            const std::string& channel, const char* eventName, const char* describe, const char* change,
            int price = 0) {
  PayRow r{table, time, state, user, channel, price};
  r.eventType = "UseItem";
  r.eventName = eventName;
  r.eventDescribe = describe;
  // The reply splits this at the bar into two lists, 礼品卡 in m_vecEventValue1 and KV16 in
  // m_vecEventValue2.
  r.eventValue = "礼品卡|KV16";
  r.changeNum = change;
  // Padded with blanks as well; the reply has to give KV161.
  r.orderId = " KV161 ";
  return r;
}

// Purchases for the preference figures, all by u1. The goods id selects the pair that is counted
// and the price in hundredths gives its money, so 19800 adds 198. The event fields keep the
// defaults of PayRow, which keeps these rows out of the consumption and gift-card results.
PayRow paid(const std::string& table, const std::string& time, const std::string& goodsId, int price,
            const std::string& channel = "pelvaro-xiaomi", const std::string& state = "Finish") {
  PayRow r{table, time, state, "u1", channel, price, goodsId};
  return r;
}

// Goods 0, the default, is the offer page rather than an article. A null user makes a row that
// belongs to nobody and has to be missing from the reply.
ZeroPriceRow zero(const std::string& time, const char* state, const char* user, int goodsId = 0) {
  ZeroPriceRow r{kZeroAug, time, state, user};
  r.goodsId = goodsId;
  return r;
}

// Every table and row of the fixture, in the dialect's table definitions.
std::string fixtureSql(Dialect dialect) {
  // June 2016 is needed for the preference range that starts on 2016-06-21. There must be no table
  // for May 2016: PreferenceFailuresSayWhyAndCountNothing counts on the statement for that month
  // failing.
  std::string sql = kxtest::payTablesSql({kJun, kJul, kAug, kJun17}, dialect) +
                    kxtest::zeroPriceTablesSql({kZeroAug}, dialect);
  // The rows of three queries share these tables, so each new row has to be checked against the
  // figures of all three. A further Finish row with the goods id 507 on 2016-08-20, for example,
  // would change the preference results.
  std::vector<PayRow> pay = {
      // Consumption: the bounds of a range are exclusive.
      cost("2016-08-01 00:00:00", "u1", "dangbei", "7"),
      cost("2016-08-01 00:00:01", "u1", "dangbei", "10"),
      cost("2016-08-15 12:00:00", "u2", "pelvaro-xiaomi", "20"),
      cost("2016-08-20 10:00:00", "u4", "dangbei", "5"),
      cost("2016-08-31 23:59:59", "u3", "dangbei", "9"),
      cost("2016-08-16 10:00:00", "u5", "dangbei", "3", "Fail"),
      // Gift cards of August 2016.
      gift(kAug, "2016-08-02 10:00:00", "Gain", "u1", "dangbei", "xcard_vip", "VIP月卡", "30"),
      gift(kAug, "2016-08-03 10:00:00", "Gain", "u2", "pelvaro-xiaomi", "VIP", "兑换卡", "30"),
      gift(kAug, "2016-08-04 10:00:00", "Gain", "u1", "dangbei", "xcard_diamond", nullptr, "50"),
      gift(kAug, "2016-08-05 10:00:00", "Gain", "u1", "dangbei", "Other", "其他", "40"),      // not a gift card
      gift(kAug, "2016-08-06 10:00:00", "Order", "u3", "dangbei", "xcard_diamond", "x", nullptr, 5000),
      gift(kAug, "2016-08-07 10:00:00", "Watch", "u3", "dangbei", "xcard_vip", "x", nullptr),
      gift(kAug, "2016-08-08 10:00:00", "Load", "u4", "dangbei", "xcard_vip", "x", nullptr),
      gift(kAug, "2016-08-09 10:00:00", "Fail", "u5", "dangbei", "xcard_vip", "x", "30"),     // skipped
      gift(kAug, "2016-08-09 11:00:00", "Gain", "u5", "", "xcard_vip", "x", "30"),            // no channel
      // Exchange cards around their cut-off.
      gift(kJun17, "2017-06-06 10:59:59", "Gain", "u6", "dangbei", "Hardware", "兑换卡", "1"),
      gift(kJun17, "2017-06-06 11:00:00", "Gain", "u7", "dangbei", "Hardware", "兑换卡", "1"),
      gift(kJun17, "2017-06-07 10:00:00", "Gain", "u7", "dangbei", "xcard_vip", "VIP月卡", "30"),
      // Payment preference around the reference day 2016-08-20.
      paid(kAug, "2016-08-20 10:00:00", "507", 19800),
      paid(kAug, "2016-08-19 10:00:00", "507", 19800),
      paid(kJul, "2016-07-21 00:00:00", "501", 1000),   // exactly 30 days before
      paid(kJul, "2016-07-20 23:59:59", "501", 1000),   // one second earlier
      paid(kAug, "2016-08-20 23:59:59", "505", 10000),  // at the statement's upper bound: not read
      paid(kAug, "2016-08-15 10:00:00", "614", 150),
      paid(kAug, "2016-08-15 11:00:00", "615", 99),
      paid(kAug, "2016-08-18 10:00:00", "501", 1000, "v5-a"),
      paid(kAug, "2016-08-19 11:00:00", "999", 5000),   // not one of the twelve goods
      paid(kAug, "2016-08-19 12:00:00", "505", 10000, "pelvaro-xiaomi", "Finish_Wechat"),
      paid(kJun, "2016-06-21 10:00:00", "502", 2000),
  };
  sql += kxtest::payInsertSql(pay);
  // Has to follow the inserts, or there would be no row to change. The condition on EventType
  // limits it to u4's consumption row and leaves u4's gift-card row with its nick.
  sql += "UPDATE " + kAug + " SET UserNick = NULL WHERE UserId = 'u4' AND EventType = 'Cost';\n";

  // User b watches twice and orders once without finishing. That makes 2 - 1 = 1 watch without an
  // order and 1 - 0 = 1 order without a finish.
  ZeroPriceRow b1 = zero("2016-08-02 10:00:00", "Watch", "b", 3), b2 = zero("2016-08-02 10:01:00", "Watch", "b", 3),
               b3 = zero("2016-08-02 10:02:00", "Order", "b", 3);
  // The loop goes over pointers so that the named rows themselves are changed; a list of the rows
  // would hold copies.
  for (ZeroPriceRow* r : {&b1, &b2, &b3}) {
    r->userNick = " B ";
    r->phone = "   ";
    r->vipLevel = "00";
  }
  // User a finishes without an order row, which drives orders minus finishes down to 0 - 1 = -1.
  // The two rows differ in the blanks around the id and in the goods, 0 and 5.
  ZeroPriceRow a1 = zero("2016-08-03 09:00:00", "Watch", " a ", 0), a2 = zero("2016-08-03 09:05:00", "Finish", "a", 5);
  for (ZeroPriceRow* r : {&a1, &a2}) {
    r->userNick = "A";
    r->channel = "pelvaro-x";
  }
  // User c has one row each for NoInput and NoPower. The third state, Other, must not raise any of
  // the counts the test checks.
  ZeroPriceRow c1 = zero("2016-08-05 10:00:00", "NoInput", "c", 7), c2 = zero("2016-08-05 10:01:00", "NoPower", "c", 7),
               c3 = zero("2016-08-05 10:02:00", "Other", "c", 7);
  // Without a nick the reply holds an empty nick and also an empty product label for c.
  for (ZeroPriceRow* r : {&c1, &c2, &c3}) r->userNick = nullptr;
  // User b goes in before a, so the order a, b, c in the reply cannot come from the order of
  // insertion.
  sql += kxtest::zeroPriceInsertSql({b1, b2, b3, a1, a2, c1, c2, c3, zero("2016-08-04 10:00:00", "Watch", nullptr),
                                     zero("2016-08-01 00:00:00", "Watch", "d")});
  return sql;
}

// The server on SQLite, or on PostgreSQL through ODBC.
class Backend {
 public:
  // Settings and data have to be complete before the server starts at the end. An exception from
  // the cluster or the SQL leaves the constructor, so a half-built backend is never handed out.
  explicit Backend(bool postgres) {
    server = std::make_unique<kxtest::ServerProcess>();
    // This list names u3 too, yet the gift-card case with exclude -1 still expects u3's order to
    // be counted.
    server->setIni("Database", "ExcludeUserIds=u1,u2,u3");
    server->setIni("Database", "ExcludePhones=13900000000");
    if (postgres) {
      cluster = std::make_unique<kxtest::PostgresCluster>();
      cluster->start();
      cluster->runSql(fixtureSql(Dialect::PostgreSql));
      // The cluster's connection file is copied byte for byte, hence the binary mode, to the name
      // Korvex.udl in the server's folder. The server then reaches PostgreSQL through its own
      // connection file.
      std::ifstream in(cluster->udlPath(), std::ios::binary);
      std::stringstream udl;
      udl << in.rdbuf();
      server->writeFile("Korvex.udl", udl.str());
    } else {
      // Without a connection file of its own the server works on statistics.db in its folder,
      // which is filled here before it runs.
      kxtest::sqliteExec(server->path("statistics.db"), fixtureSql(Dialect::Sqlite));
    }
    server->start();
  }
  // Declared before the server on purpose: members are destroyed in reverse order, so the server
  // goes first and the database it is connected to goes after it.
  std::unique_ptr<kxtest::PostgresCluster> cluster;
  std::unique_ptr<kxtest::ServerProcess> server;
};

// An empty user id asks for all users. Both dates are exclusive bounds, the start at 00:00:00 and
// the end at 23:59:59 of its day.
KX_Payment_Consumption_Request consumption(const wchar_t* start, const wchar_t* end, const wchar_t* user = L"") {
  KX_Payment_Consumption_Request r;
  r.m_strStartDate = start;
  r.m_strEndDate = end;
  r.m_strUserId = user;
  return r;
}

// The defaults leave every filter open: an empty channel or goods name narrows nothing, and
// exclude 0 keeps the internal users in.
KX_GiftCard_Request giftCards(const wchar_t* start, const wchar_t* end, const wchar_t* channel = L"",
                              const wchar_t* goods = L"", int exclude = 0) {
  KX_GiftCard_Request r;
  r.m_strStartDate = start;
  r.m_strEndDate = end;
  r.m_strChannel = channel;
  r.m_strGoodsName = goods;
  r.m_iExcludeInternal = exclude;
  return r;
}

// The base date is the reference day of the fixed periods. With start and end left empty the range
// figures stay at zero, while the other periods are still counted.
KX_OverviewPayPreference_Request preference(const wchar_t* base, const wchar_t* start = L"", const wchar_t* end = L"",
                                            const wchar_t* channel = L"") {
  KX_OverviewPayPreference_Request r;
  r.m_strBaseDate = base;
  r.m_strStartDate = start;
  r.m_strEndDate = end;
  r.m_strChannel = channel;
  return r;
}

// Goods -1 means no goods filter. Zero could not serve for that, because rows of the offer page
// carry it as their goods id.
KX_LingYuanGou_Request zeroPrice(const wchar_t* start, const wchar_t* end, const wchar_t* channel = L"",
                                 int goods = -1) {
  KX_LingYuanGou_Request r;
  r.m_strStartDate = start;
  r.m_strEndDate = end;
  r.m_strChannel = channel;
  r.m_iGoodsId = goods;
  return r;
}

// Times and Money of every pair, in record order.
Ints figures(const PayPreferenceCounts& c) {
  Ints out;
  // Flattening the record lets one comparison cover all 24 numbers, so a payment counted under the
  // wrong pair fails the test as surely as a missing one.
  PayPreferenceCounts::visitFields(c, [&](const char*, const int32_t& v) { out.push_back(v); });
  return out;
}

// Twelve pairs of zeros with the given pairs (1-based, as in the record) set.
Ints pairs(std::initializer_list<std::tuple<int, int, int>> set) {
  // Twelve pairs of Times and Money make 24 entries, the length figures() returns.
  Ints out(24, 0);
  for (auto [pair, times, money] : set) {
    // Pair 9 goes to the indexes 16 and 17, since 2 * (9 - 1) = 16. The entry {9, 1, 1} therefore
    // reads as one purchase worth 1 unit.
    out[static_cast<size_t>(2 * (pair - 1))] = times;
    out[static_cast<size_t>(2 * (pair - 1) + 1)] = money;
  }
  return out;
}

// One server and one database serve the whole suite, which works because the tests only read. The
// client belongs to the single test, so a product type sent on its connection does not reach the
// next test.
class PaymentQueries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The time zone is set before the server starts and given back after it has gone, so dates
    // mean the same throughout its life.
    tz = std::make_unique<kxtest::TimeZoneGuard>("Asia/Shanghai");
    backend = new Backend(false);
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
    tz.reset();
  }
  // No product type is sent here. Such a connection sees both dangbei and pelvaro- channels, as
  // the unfiltered counts of the tests below show.
  void SetUp() override { backend->server->connect(client); }
  kxtest::ServerProcess& server() { return *backend->server; }

  static Backend* backend;
  static inline std::unique_ptr<kxtest::TimeZoneGuard> tz;
  kx::KorvexClient client;
};
Backend* PaymentQueries::backend = nullptr;

// ---- Consumption -------------------------------------------------------------

TEST_F(PaymentQueries, ConsumptionListsTheFinishedCostRowsInsideExclusiveBounds) {
  // Of the six consumption rows, two lie on the bounds and one is a Fail. The rows with 10, 20 and
  // 5 remain, newest first.
  auto r = client.call<KX_Payment_Consumption_Reply>(3, consumption(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r.m_Error, L"0");
  // 00:00:00 of the first day and 23:59:59 of the last day lie outside.
  EXPECT_EQ(r.m_iTotalCount, 3);
  EXPECT_EQ(r.m_vecEventTime, (Strings{L"2016-08-20 10:00:00", L"2016-08-15 12:00:00", L"2016-08-01 00:00:01"}));
  EXPECT_EQ(r.m_vecUserId, (Strings{L"u4", L"u2", L"u1"}));
  // u4's nick is NULL: counted, but no nick entry.
  EXPECT_EQ(r.m_vecUserNick, (Strings{L"nick", L"nick"}));
  // The blanks that cost() puts around the description are gone.
  EXPECT_EQ(r.m_vecEventDescribe, (Strings{L"道具A", L"道具A", L"道具A"}));
  EXPECT_EQ(r.m_vecChangeNum, (Strings{L"5", L"20", L"10"}));
  // Waiting for the line, rather than reading the log once, makes the result independent of
  // whether the reply or the log entry arrives first.
  EXPECT_TRUE(server().waitForLog("消耗行为 总条目:3"));
}

TEST_F(PaymentQueries, ConsumptionNarrowsByUserAndAlwaysByTheProductFilter) {
  struct Case {
    const char* name;
    int productType;
    const wchar_t *start, *end, *user;
    int count;
  };
  // From the three rows inside August, the earlier start adds the one with 7 at 00:00:00, giving
  // 4, and u1 has two of these. Product type 1 keeps the two dangbei rows, type 2 the single row
  // of u2. A start of 2016-07-31 also brings the July table into the range.
  const std::vector<Case> cases = {
      {"a day earlier takes in the first second of August", 0, L"2016-07-31", L"2016-08-31", L"", 4},
      {"one user", 0, L"2016-07-31", L"2016-08-31", L"u1", 2},
      {"product type 1 leaves out pelvaro- channels without a channel in the request", 1, L"2016-08-01", L"2016-08-31",
       L"", 2},
      {"product type 2 keeps only them", 2, L"2016-08-01", L"2016-08-31", L"", 1},
  };
  for (const Case& c : cases) {
    // A new connection for each case keeps the product type of one case out of the next.
    kx::KorvexClient typed;
    server().connect(typed);
    // No reply is awaited here. The query follows on the same connection, so the server receives
    // the product type first.
    typed.send(1, KX_SendProductType{c.productType});
    auto r = typed.call<KX_Payment_Consumption_Reply>(3, consumption(c.start, c.end, c.user));
    EXPECT_EQ(r.m_Error, L"0") << c.name;
    EXPECT_EQ(r.m_iTotalCount, c.count) << c.name;
    EXPECT_EQ(r.m_vecUserId.size(), static_cast<size_t>(c.count)) << c.name;
  }
}

// Shows the silence without waiting for a time-out: the request that gets no answer is followed at
// once by one whose correct answer is known.
TEST_F(PaymentQueries, StartDateMinusOneGetsNoReplyForConsumptionAndGiftCards) {
  // Were either answered, its reply (with an error text) would come before the next one.
  client.send(3, consumption(L"-1", L"2016-08-31"));
  auto r3 = client.call<KX_Payment_Consumption_Reply>(3, consumption(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r3.m_Error, L"0");
  EXPECT_EQ(r3.m_iTotalCount, 3);
  // The same check for type 5. An answer to the refused request would show up in r5 as an error
  // text or a wrong count.
  client.send(5, giftCards(L"-1", L"2016-08-31"));
  auto r5 = client.call<KX_GiftCard_Reply>(5, giftCards(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r5.m_Error, L"0");
  EXPECT_EQ(r5.m_iTotalCount, 3);
}

// ---- Gift cards --------------------------------------------------------------

TEST_F(PaymentQueries, GiftCardsListTheRedemptionsWithTheShopTotals) {
  // Three redemptions remain: the event Other is no gift card, the Fail row is skipped and the use
  // with an empty channel is left out.
  auto r = client.call<KX_GiftCard_Reply>(5, giftCards(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_iTotalCount, 3);
  EXPECT_EQ(r.m_iTotalChangeNum, 50 + 30 + 30);
  // Distinct users: u1 redeemed two of the three cards, so three uses make two users.
  EXPECT_EQ(r.m_iUseUserNum, 2);
  // The one Order row costs 5000 hundredths, which is 50 units.
  EXPECT_EQ(r.m_iOrderMoney, 50);
  EXPECT_EQ(r.m_iOrderUserNum, 1);
  EXPECT_EQ(r.m_iOrderCount, 1);
  EXPECT_EQ(r.m_iWatchUserNum, 1);
  EXPECT_EQ(r.m_iWatchCount, 1);
  EXPECT_EQ(r.m_iLoadUserNum, 1);
  EXPECT_EQ(r.m_iLoadCount, 1);
  // The use of 08-04 has no description: no time and no description entry.
  EXPECT_EQ(r.m_vecEventTime, (Strings{L"2016-08-03 10:00:00", L"2016-08-02 10:00:00"}));
  EXPECT_EQ(r.m_vecEventDescribe, (Strings{L"兑换卡", L"VIP月卡"}));
  // These lists have three entries where time and description have two, so equal indexes do not
  // mean the same row. Entry 0 here is u1's use of 08-04, while entry 0 of the times belongs to
  // u2's use of 08-03.
  EXPECT_EQ(r.m_vecUserId, (Strings{L"u1", L"u2", L"u1"}));
  EXPECT_EQ(r.m_vecChannel, (Strings{L"dangbei", L"pelvaro-xiaomi", L"dangbei"}));
  EXPECT_EQ(r.m_vecChangeNum, (Strings{L"50", L"30", L"30"}));
  EXPECT_EQ(r.m_vecIsFirst, (Ints{0, 0, 0}));
  EXPECT_EQ(r.m_vecEventValue1, (Strings{L"礼品卡", L"礼品卡", L"礼品卡"}));
  EXPECT_EQ(r.m_vecEventValue2, (Strings{L"KV16", L"KV16", L"KV16"}));
  EXPECT_EQ(r.m_vecOrderId, (Strings{L"KV161", L"KV161", L"KV161"}));
  EXPECT_TRUE(server().waitForLog("付费行为，总金额:110,支付人数:2,总条目:3 "));
}

TEST_F(PaymentQueries, ExchangeCardsAfterTheCutOffAreNeitherListedNorCounted) {
  // The cut-off is 2017-06-06 11:00:00, and the card of exactly that second is already out. The
  // VIP card of the next day stays, so the limit applies to exchange cards alone.
  auto r = client.call<KX_GiftCard_Reply>(5, giftCards(L"2017-06-01", L"2017-06-30"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecEventTime, (Strings{L"2017-06-07 10:00:00", L"2017-06-06 10:59:59"}));
  EXPECT_EQ(r.m_vecUserId, (Strings{L"u7", L"u6"}));
  EXPECT_EQ(r.m_iTotalCount, 2);
  // 30 for the VIP card and 1 for the exchange card before the cut-off; with the second exchange
  // card it would be 32. The number of users could not show this, since u7 is counted for the VIP
  // card anyway.
  EXPECT_EQ(r.m_iTotalChangeNum, 31);
  EXPECT_EQ(r.m_iUseUserNum, 2);
}

TEST_F(PaymentQueries, GiftCardFiltersNarrowTheRows) {
  struct Case {
    const char* name;
    int productType;
    const wchar_t *channel, *goods;
    int exclude;
    int count, change, orders;
  };
  // The totals follow from the three redemptions, 30 and 50 by u1 on dangbei and 30 by u2 on
  // pelvaro-xiaomi, and from u3's order on dangbei. Filtering by dangbei thus leaves 30 + 50 = 80
  // with the order; the VIP label under product type 2 leaves u2's 30 without it.
  const std::vector<Case> cases = {
      {"product type 0 reads no channel", 0, L"dangbei", L"", 0, 3, 110, 1},
      {"product type 1 compares the channel", 1, L"dangbei", L"", 0, 2, 80, 1},
      {"V6 is a channel like any other", 1, L"V6", L"", 0, 0, 0, 0},
      {"gift card VIP under product type 2", 2, L"", L"礼品卡VIP", 0, 1, 30, 0},
      {"gift card diamonds under product type 2", 2, L"", L"礼品卡钻石", 0, 0, 0, 0},
      {"the label is a goods name under product type 1", 1, L"", L"礼品卡VIP", 0, 0, 0, 0},
      {"list B leaves out u1 and u2 but keeps u3", 0, L"", L"", -1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    kx::KorvexClient typed;
    server().connect(typed);
    typed.send(1, KX_SendProductType{c.productType});
    // Dates are the same in every case, so a differing count comes from the product type or from
    // the three filters.
    auto r = typed.call<KX_GiftCard_Reply>(5, giftCards(L"2016-08-01", L"2016-08-31", c.channel, c.goods, c.exclude));
    EXPECT_EQ(r.m_Error, L"0") << c.name;
    EXPECT_EQ(r.m_iTotalCount, c.count) << c.name;
    EXPECT_EQ(r.m_iTotalChangeNum, c.change) << c.name;
    EXPECT_EQ(r.m_iOrderCount, c.orders) << c.name;
  }
}

// ---- Payment preference ------------------------------------------------------

TEST_F(PaymentQueries, PreferenceCountsEachPaymentInEveryPeriodThatHoldsIt) {
  // The 999 goods, the state Finish_Wechat and the v5-a channel are all inside the periods but
  // must not appear in any figure. Week and month hold one of the two 507 payments, 198 and not
  // 396.
  auto r = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-20"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(figures(r.m_OverviewPayPreToday), pairs({{1, 1, 198}}));
  EXPECT_EQ(figures(r.m_OverviewPayPreYesterday), pairs({{1, 1, 198}}));
  // 150 hundredths are 1 unit, 99 are 0 units but still a purchase.
  EXPECT_EQ(figures(r.m_OverviewPayPreWeek), pairs({{1, 1, 198}, {9, 1, 1}, {10, 1, 0}}));
  // The payment exactly 30 days before counts; the one a second earlier is not read.
  EXPECT_EQ(figures(r.m_OverviewPayPreMonth), pairs({{1, 1, 198}, {3, 1, 10}, {9, 1, 1}, {10, 1, 0}}));
  EXPECT_EQ(figures(r.m_OverviewPayPreRange), pairs({}));
}

TEST_F(PaymentQueries, PreferenceRangeWidensTheStatementButNotThe30Days) {
  // The range covers everything from June on: two payments of 198 make 396, two of 10 make 20, and
  // the June payment adds 20. Its end, 08-25, does not move the upper bound of the statement past
  // the reference day.
  auto r = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-20", L"2016-06-21", L"2016-08-25"));
  EXPECT_EQ(r.m_Error, L"0");
  // Up to the statement's upper bound, 23:59:59 of the reference day (not included).
  EXPECT_EQ(figures(r.m_OverviewPayPreRange),
            pairs({{1, 2, 396}, {3, 2, 20}, {4, 1, 20}, {9, 1, 1}, {10, 1, 0}}));
  // The payment of 07-20 23:59:59 is now read because of the range, yet the month still shows one
  // payment of 10. The 30 days must therefore be checked on the rows, not just by the statement.
  EXPECT_EQ(figures(r.m_OverviewPayPreMonth), pairs({{1, 1, 198}, {3, 1, 10}, {9, 1, 1}, {10, 1, 0}}));

  // With this channel only the v5-a payment of 08-18 is left, which the requests without a channel
  // do not count. It falls into the week but not on the reference day.
  auto channel = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-20", L"", L"", L"v5-a"));
  EXPECT_EQ(figures(channel.m_OverviewPayPreToday), pairs({}));
  EXPECT_EQ(figures(channel.m_OverviewPayPreWeek), pairs({{3, 1, 10}}));
}

TEST_F(PaymentQueries, PreferenceLogsTheDayBeforeInItsOrderAndTheErrorText) {
  auto r = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-19"));
  EXPECT_EQ(r.m_Error, L"0");
  // The last field of the block and then the error line are awaited, so that the log is not cut
  // off in the middle of the block when it is read.
  ASSERT_TRUE(server().waitForLog("reply.m_OverviewPayPreYesterday._iBuyLetvRemoteMoney"));
  ASSERT_TRUE(server().waitForLog("reply.m_Error = 0"));
  const std::string log = server().log();
  // The log is shared by the suite and earlier preference requests leave the same lines, so the
  // search starts at the last occurrence of the opening line.
  const size_t from = log.rfind("EventTimeVct.size() = ");
  ASSERT_NE(from, std::string::npos);
  std::vector<std::string> names;
  // Collects the text between the prefix and the next colon, so a logged field ending in
  // _iBuy10Times:0 gives _iBuy10Times. Stepping on by one character keeps the search from finding
  // the same place again.
  for (size_t at = log.find("reply.m_OverviewPayPreYesterday.", from); at != std::string::npos;
       at = log.find("reply.m_OverviewPayPreYesterday.", at + 1)) {
    const size_t name = at + std::strlen("reply.m_OverviewPayPreYesterday.");
    names.push_back(log.substr(name, log.find(':', name) - name));
  }
  // Eighteen names, which is nine of the twelve pairs. The comparison fixes their order as well,
  // with _iBuy1000Give200 first.
  const std::vector<std::string> expected = {
      "_iBuy1000Give200Times", "_iBuy1000Give200Money", "_iBuy100Give5Times", "_iBuy100Give5Money",
      "_iBuy10Times", "_iBuy10Money", "_iBuy20Times", "_iBuy20Money", "_iBuy50Times", "_iBuy50Money",
      "_iBuyXiaomiBluetoothTimes", "_iBuyXiaomiBluetoothMoney", "_iBuyXiaomiRemoteTimes", "_iBuyXiaomiRemoteMoney",
      "_iBuyLetvCameraTimes", "_iBuyLetvCameraMoney", "_iBuyLetvRemoteTimes", "_iBuyLetvRemoteMoney"};
  EXPECT_EQ(names, expected);
  // The day before 2016-08-19 is 2016-08-18: only the v5-a payment, not of this channel.
  EXPECT_NE(log.find("reply.m_OverviewPayPreYesterday._iBuy1000Give200Times:0,\n"
                     " reply.m_OverviewPayPreYesterday._iBuy1000Give200Money:0\n",
                     from),
            std::string::npos);
  EXPECT_EQ(log.find("开始查询：支付", from), std::string::npos);  // no start line of its own
}

TEST_F(PaymentQueries, PreferenceFailuresSayWhyAndCountNothing) {
  // There is no month 13; the error has to name the field that could not be read.
  auto bad = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-13-01"));
  EXPECT_NE(bad.m_Error.find(L"m_strBaseDate"), String::npos) << zelk::toUtf8(bad.m_Error);
  // The range reaches a month without a table: the statement of that table fails.
  auto missing = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-20", L"2016-05-01", L"2016-05-02"));
  EXPECT_NE(missing.m_Error.find(L"_Connection.Execute('"), String::npos) << zelk::toUtf8(missing.m_Error);
  // The August table exists and would give {1, 1, 198} for this day, but after the failed
  // statement nothing of it may appear.
  EXPECT_EQ(figures(missing.m_OverviewPayPreToday), pairs({}));
  EXPECT_TRUE(server().waitForLog("\t [Read_OverviewPayPreference] "));
}

// ---- Zero-price purchases ----------------------------------------------------

TEST_F(PaymentQueries, ZeroPriceGivesOneEntryPerUserInSortedIdOrder) {
  // One entry per user in all the lists, so an index means the same user everywhere: 0 is a, 1 is
  // b, 2 is c.
  auto r = client.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r.m_Error, L"0");
  // " a " and "a" are one user once trimmed; the row without a user and the one at 00:00:00 are not read.
  EXPECT_EQ(r.m_vecUserId, (Strings{L"a", L"b", L"c"}));
  EXPECT_EQ(r.m_vecUserNick, (Strings{L"A", L"B", L""}));
  EXPECT_EQ(r.m_vecEmptyText, (Strings{L"", L"", L""}));
  EXPECT_EQ(r.m_vecChannel, (Strings{L"pelvaro-x", L"dangbei", L"dangbei"}));
  // c has no nick, so no label.
  EXPECT_EQ(r.m_vecProductLabel, (Strings{L"v5", L"v5", L""}));
  // A phone of blanks is not bound; any VIP level but "0" is a VIP, "00" too.
  EXPECT_EQ(r.m_vecPhoneBound, (Strings{L"true", L"false", L"true"}));
  EXPECT_EQ(r.m_vecIsVip, (Strings{L"false", L"true", L"false"}));
  EXPECT_EQ(r.m_vecNoInputCount, (Ints{0, 0, 1}));
  EXPECT_EQ(r.m_vecNoPowerCount, (Ints{0, 0, 1}));
  EXPECT_EQ(r.m_vecOrderCount, (Ints{0, 1, 0}));
  EXPECT_EQ(r.m_vecWatchCount, (Ints{1, 2, 0}));
  EXPECT_EQ(r.m_vecFinishCount, (Ints{1, 0, 0}));
  // Watches minus orders: 1 - 0 for a, 2 - 1 for b and 0 - 0 for c.
  EXPECT_EQ(r.m_vecWatchNoOrder, (Ints{1, 1, 0}));
  // Orders minus finishes, without a floor at zero, so a gets 0 - 1 = -1.
  EXPECT_EQ(r.m_vecOrderNoFinish, (Ints{-1, 1, 0}));
  // Has to stop the test on failure, because the lines below index into the list.
  ASSERT_EQ(r.m_vecStateTimes.size(), 3u);
  EXPECT_EQ(r.m_vecStateTimes[1].m_vecWatchTime, (Strings{L"2016-08-02 10:00:00", L"2016-08-02 10:01:00"}));
  EXPECT_EQ(r.m_vecStateTimes[1].m_vecOrderTime, (Strings{L"2016-08-02 10:02:00"}));
  EXPECT_EQ(r.m_vecStateTimes[0].m_vecFinishTime, (Strings{L"2016-08-03 09:05:00"}));
  EXPECT_EQ(r.m_vecStateTimes[2].m_vecNoInputTime, (Strings{L"2016-08-05 10:00:00"}));
  EXPECT_EQ(r.m_vecStateTimes[2].m_vecNoPowerTime, (Strings{L"2016-08-05 10:01:00"}));
  EXPECT_TRUE(server().waitForLog("UserIdList size = 3"));
  EXPECT_TRUE(server().waitForLog("零元购，用户数:3,"));
}

TEST_F(PaymentQueries, ZeroPriceChannelGoodsAndProductType) {
  struct Case {
    const char* name;
    int productType;
    const wchar_t* channel;
    int goods;
    Strings users, labels;
  };
  // Goods 3 finds b by the goods and a by the offer-page row alone; c has only goods 7. The label
  // turns to v4 when a channel is given under product type 1, and c stays without one for lack of
  // a nick.
  const std::vector<Case> cases = {
      {"goods 3 also reads the offer page (goods 0)", 0, L"", 3, {L"a", L"b"}, {L"v5", L"v5"}},
      {"product type 1 compares the channel and labels v4", 1, L"dangbei", -1, {L"b", L"c"}, {L"v4", L""}},
      {"product type 1 without a channel labels v5", 1, L"", -1, {L"b", L"c"}, {L"v5", L""}},
      {"product type 0 ignores the channel", 0, L"dangbei", -1, {L"a", L"b", L"c"}, {L"v5", L"v5", L""}},
      {"product type 2 keeps pelvaro- channels", 2, L"", -1, {L"a"}, {L"v5"}},
  };
  for (const Case& c : cases) {
    kx::KorvexClient typed;
    server().connect(typed);
    typed.send(1, KX_SendProductType{c.productType});
    auto r = typed.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"2016-08-01", L"2016-08-31", c.channel, c.goods));
    EXPECT_EQ(r.m_Error, L"0") << c.name;
    EXPECT_EQ(r.m_vecUserId, c.users) << c.name;
    EXPECT_EQ(r.m_vecProductLabel, c.labels) << c.name;
  }
}

TEST_F(PaymentQueries, ZeroPriceWithoutRowsOrWithoutAStartDateSaysSo) {
  // The August table exists and the statement succeeds, but no row lies between these days. An
  // empty result is reported as an error text, not as "0" with empty lists.
  auto none = client.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"2016-08-10", L"2016-08-11"));
  EXPECT_EQ(none.m_Error, L"数据表中没有期待查询的数据");
  EXPECT_TRUE(none.m_vecUserId.empty());
  EXPECT_TRUE(none.m_vecStateTimes.empty());
  // Refused before any statement, naming the field.
  auto noStart = client.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"", L"2016-08-31"));
  EXPECT_NE(noStart.m_Error.find(L"m_strStartDate"), String::npos) << zelk::toUtf8(noStart.m_Error);
  EXPECT_TRUE(server().waitForLog("Read_LingYuanGou, m_strStartDate"));
}

// ---- The same statements on PostgreSQL ---------------------------------------

class PaymentQueriesPostgres : public ::testing::Test {
 protected:
  // An exception from starting the cluster or loading the rows is kept as text, so that SetUp can
  // report it for each test.
  static void SetUpTestSuite() {
    tz = std::make_unique<kxtest::TimeZoneGuard>("Asia/Shanghai");
    try {
      backend = new Backend(true);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  static void TearDownTestSuite() {
    // Also right when the start failed: the pointer is then null and delete does nothing.
    delete backend;
    backend = nullptr;
    tz.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp ends it here and keeps the test body from running, so the null
    // backend is not touched.
    ASSERT_TRUE(error.empty()) << error;
    backend->server->connect(client);
  }
  static Backend* backend;
  static inline std::unique_ptr<kxtest::TimeZoneGuard> tz;
  static std::string error;
  kx::KorvexClient client;
};
Backend* PaymentQueriesPostgres::backend = nullptr;
std::string PaymentQueriesPostgres::error;

TEST_F(PaymentQueriesPostgres, Consumption) {
  // Product type 1 leaves out u2's pelvaro-xiaomi row, and the missing nick of u4 leaves one nick
  // for two rows.
  client.send(1, KX_SendProductType{1});
  auto r = client.call<KX_Payment_Consumption_Reply>(3, consumption(L"2016-08-01", L"2016-08-31"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecEventTime, (Strings{L"2016-08-20 10:00:00", L"2016-08-01 00:00:01"}));
  EXPECT_EQ(r.m_vecUserNick, (Strings{L"nick"}));
  EXPECT_EQ(r.m_vecChangeNum, (Strings{L"5", L"10"}));
}

TEST_F(PaymentQueriesPostgres, GiftCards) {
  // Exclude -1 removes the redemptions of u1 and u2, while u3's order still brings its 50.
  auto r = client.call<KX_GiftCard_Reply>(5, giftCards(L"2016-08-01", L"2016-08-31", L"", L"", -1));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_iTotalCount, 0);
  EXPECT_EQ(r.m_iOrderMoney, 50);
  auto cards = client.call<KX_GiftCard_Reply>(5, giftCards(L"2017-06-01", L"2017-06-30"));
  EXPECT_EQ(cards.m_vecEventTime, (Strings{L"2017-06-07 10:00:00", L"2017-06-06 10:59:59"}));
  EXPECT_EQ(cards.m_iTotalChangeNum, 31);
}

TEST_F(PaymentQueriesPostgres, PayPreference) {
  // The request and the figures are those of the SQLite suite, so a difference between the two
  // databases shows up here.
  auto r = client.call<KX_OverviewPayPreference_Reply>(27, preference(L"2016-08-20", L"2016-06-21", L"2016-08-25"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(figures(r.m_OverviewPayPreMonth), pairs({{1, 1, 198}, {3, 1, 10}, {9, 1, 1}, {10, 1, 0}}));
  EXPECT_EQ(figures(r.m_OverviewPayPreRange), pairs({{1, 2, 396}, {3, 2, 20}, {4, 1, 20}, {9, 1, 1}, {10, 1, 0}}));
}

TEST_F(PaymentQueriesPostgres, ZeroPrice) {
  client.send(1, KX_SendProductType{1});
  // Three filters at once: the channel drops a, the goods drop c, and b is left with two watches
  // and one open order.
  auto r = client.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"2016-08-01", L"2016-08-31", L"dangbei", 3));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecUserId, (Strings{L"b"}));
  EXPECT_EQ(r.m_vecProductLabel, (Strings{L"v4"}));
  EXPECT_EQ(r.m_vecWatchCount, (Ints{2}));
  EXPECT_EQ(r.m_vecOrderNoFinish, (Ints{1}));
  // Still product type 1 on this connection, now without a channel; the empty result has to read
  // the same as on SQLite.
  auto none = client.call<KX_LingYuanGou_Reply>(26, zeroPrice(L"2016-08-10", L"2016-08-11"));
  EXPECT_EQ(none.m_Error, L"数据表中没有期待查询的数据");
}

}  // namespace
