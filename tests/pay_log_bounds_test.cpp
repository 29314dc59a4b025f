// The two ends of a day range on the pay log and the zero-price log: rows
// stamped at the first and last second of the first and the last day, and
// the second before and after the range, asked of the four queries that read
// those logs by a start and end day. Pay behaviour and gift cards take both
// bounds in, consumption and zero-price purchases leave both out. The range
// spans two months, so each end lies in a table of its own. On SQLite and on
// PostgreSQL, whose timestamps compare otherwise than SQLite's texts.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/test_env.h"

using demodata::Dialect;
using zelk::String;
using Texts = std::vector<std::string>;

namespace {

const wchar_t* const kStart = L"2016-07-31";
const wchar_t* const kEnd = L"2016-08-01";
// One row of each log at each of these times, each of its own user; July's in
// the July tables, August's in August's.
const char* const kTimes[] = {"2016-07-30 23:59:59", "2016-07-31 00:00:00", "2016-07-31 23:59:59",
                              "2016-08-01 00:00:00", "2016-08-01 23:59:59", "2016-08-02 00:00:00"};
const char* const kUsers[] = {"u1", "u2", "u3", "u4", "u5", "u6"};

std::string tableOf(const std::string& family, const std::string& time) {
  return family + (time.compare(0, 7, "2016-07") == 0 ? "_2016_7" : "_2016_8");
}

std::string fixtureSql(Dialect dialect) {
  std::string sql = kxtest::payTablesSql({"user_log_pay_2016_7", "user_log_pay_2016_8"}, dialect) +
                    kxtest::zeroPriceTablesSql({"user_log_LingYuanGou_2016_7", "user_log_LingYuanGou_2016_8"}, dialect);
  std::vector<kxtest::PayRow> pay;
  std::vector<kxtest::ZeroPriceRow> zeroPrice;
  for (size_t i = 0; i < std::size(kTimes); ++i) {
    const std::string time = kTimes[i], table = tableOf("user_log_pay", time);
    kxtest::PayRow paid{table, time, "Finish", kUsers[i], "dangbei", 1000};
    kxtest::PayRow cost{table, time, "Finish", kUsers[i], "dangbei"};
    cost.eventType = "Cost";
    cost.eventName = "CostDiamond";
    cost.changeNum = "1";
    kxtest::PayRow gift{table, time, "Gain", kUsers[i], "dangbei"};
    gift.eventType = "UseItem";
    gift.eventName = "xcard_vip";
    gift.changeNum = "30";
    pay.insert(pay.end(), {paid, cost, gift});
    zeroPrice.push_back({tableOf("user_log_LingYuanGou", time), time, "Finish", kUsers[i]});
  }
  return sql + kxtest::payInsertSql(pay) + kxtest::zeroPriceInsertSql(zeroPrice);
}

// The reply of type to request for the range kStart..kEnd.
template <class Reply, class Request>
Reply askForTheRange(kx::KorvexClient& client, int type, Request request) {
  request.m_strStartDate = kStart;
  request.m_strEndDate = kEnd;
  Reply reply = client.call<Reply>(type, request);
  EXPECT_EQ(reply.m_Error, L"0") << "type " << type;
  return reply;
}

// The times of the rows the query of type lists for the range, newest first.
Texts listedTimes(kx::KorvexClient& client, int type) {
  std::vector<String> times;
  switch (type) {
    case 2:
      times = askForTheRange<KX_Payment_Pay_Reply>(client, type, KX_Payment_Pay_Request{}).m_vecEventTime;
      break;
    case 3:
      times = askForTheRange<KX_Payment_Consumption_Reply>(client, type, KX_Payment_Consumption_Request{}).m_vecEventTime;
      break;
    case 5:
      times = askForTheRange<KX_GiftCard_Reply>(client, type, KX_GiftCard_Request{}).m_vecEventTime;
      break;
    case 26: {
      KX_LingYuanGou_Request anyGoods;
      anyGoods.m_iGoodsId = -1;
      for (const ZeroPriceStateTimes& user : askForTheRange<KX_LingYuanGou_Reply>(client, type, anyGoods).m_vecStateTimes)
        times.insert(times.end(), user.m_vecFinishTime.begin(), user.m_vecFinishTime.end());
      break;
    }
  }
  Texts out;
  for (const String& t : times) out.push_back(zelk::toUtf8(t));
  std::sort(out.rbegin(), out.rend());
  return out;
}

enum class Backend { Sqlite, Postgres };

class PayLogBounds : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::Sqlite) {
      kxtest::sqliteExec(m_server.path("statistics.db"), fixtureSql(Dialect::Sqlite));
    } else {
      try {
        m_pg = std::make_unique<kxtest::PostgresCluster>();
        m_pg->start();
        m_pg->runSql(fixtureSql(Dialect::PostgreSql));
      } catch (const std::exception& e) {
        FAIL() << e.what();
      }
      std::ifstream udl(m_pg->udlPath(), std::ios::binary);
      m_server.writeFile("Korvex.udl", std::string(std::istreambuf_iterator<char>(udl), {}));
    }
    m_server.start();
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  std::unique_ptr<kxtest::PostgresCluster> m_pg;
  kxtest::ServerProcess m_server;
};

TEST_P(PayLogBounds, EachQueryTakesInOrLeavesOutTheFirstAndLastSecondOfTheRange) {
  const Texts inclusive = {"2016-08-01 23:59:59", "2016-08-01 00:00:00", "2016-07-31 23:59:59", "2016-07-31 00:00:00"};
  const Texts exclusive = {"2016-08-01 00:00:00", "2016-07-31 23:59:59"};
  struct Case {
    const char* name;
    int type;
    const Texts& listed;
  };
  const Case cases[] = {
      {"pay behaviour: both bounds inclusive", 2, inclusive},
      {"consumption: both bounds exclusive", 3, exclusive},
      {"gift cards: both bounds inclusive", 5, inclusive},
      {"zero-price purchases: both bounds exclusive", 26, exclusive},
  };
  kx::KorvexClient client;
  m_server.connect(client);
  for (const Case& c : cases) EXPECT_EQ(listedTimes(client, c.type), c.listed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Backends, PayLogBounds, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
