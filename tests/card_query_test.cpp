// Card query (type 31) and card batches (type 33) over the network.
#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/server_fixture.h"

using zelk::String;
using Strings = std::vector<String>;

namespace {

// Each test gets its own server process over a database seeded with awkward rows. C001 appears
// twice with different states, S5 has an empty card number, head number H2 belongs to two batches
// and H7 to none. The expectations below lean on these rows, so changing one can shift several
// tests.
class CardQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    kxtest::sqliteExec(server.path("office.db"), R"sql(
      INSERT INTO backend_xCardBatch_tab (batchName, headNum) VALUES ('春节礼包', 'H1'), ('夏日卡', 'H2'), ('alias', 'H2');
      INSERT INTO backend_xCard_tab (type, cardNum, activation, activeUserID, activeTime, headNum, seqId, operator,
                                     operatTime, expiredTime) VALUES
        ('vip', 'C001', '1', 'u1', '2016-08-01 10:00:00', 'H1', 'S1', 'op1', '2016-07-01 09:00:00', NULL),
        ('vip', 'C002', '0', '', '', 'H1', 'S2', 'op1', '2016-07-03 09:00:00', NULL),
        ('vip', 'C003', '-1', '', '', 'H2', 'S3', 'op2', '2016-07-02 09:00:00', NULL),
        ('vip', 'C004', '2', '', '', 'H7', 'S4', 'op2', '2016-07-04 09:00:00', NULL),
        ('vip', '', '1', 'u2', '', 'H1', 'S5', 'op2', '2016-07-05 09:00:00', NULL),
        ('vip', 'C001', '0', '', '', 'H1', 'S6', 'op3', '2016-07-06 09:00:00', NULL);
    )sql");
    // The rows go in before the server starts, so whatever it loads at startup already includes
    // them.
    server.start();
    server.connect(client);
  }
  KX_CardQuery_Reply ask(KX_CardQuery_Request r) { return client.call<KX_CardQuery_Reply>(31, r); }

  // Members are built in this order and destroyed in reverse, so the time zone is set before the
  // server and client exist and restored after both are gone.
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::ServerProcess server;
  kx::KorvexClient client;
};

TEST_F(CardQuery, FiltersWithLabelsAndBatchNamesNewestFirst) {
  KX_CardQuery_Request byBatch;
  byBatch.m_strBatchName = L"春节礼包";
  auto r = ask(byBatch);
  EXPECT_EQ(r.m_Error, L"0");
  // Cards without a number are never returned.
  EXPECT_EQ(r.m_vecCardNum, (Strings{L"C001", L"C002", L"C001"}));
  // The order follows operatTime downwards: S6 of 6 July, S2 of 3 July, S1 of 1 July. S5 of 5 July
  // would come second but has no card number.
  EXPECT_EQ(r.m_vecSeqId, (Strings{L"S6", L"S2", L"S1"}));
  EXPECT_EQ(r.m_vecActivation, (Strings{L"未使用", L"未使用", L"已激活"}));
  EXPECT_EQ(r.m_vecBatchName, (Strings{L"春节礼包", L"春节礼包", L"春节礼包"}));

  KX_CardQuery_Request byState;
  byState.m_strActivation = L"已弃用";
  auto s = ask(byState);
  EXPECT_EQ(s.m_vecCardNum, (Strings{L"C003"}));
  // Two batches share head number H2: the first in key order names it.
  EXPECT_EQ(s.m_vecBatchName, (Strings{L"alias"}));

  KX_CardQuery_Request byNumber;
  byNumber.m_strCardNum = L"C004";
  auto n = ask(byNumber);
  EXPECT_EQ(n.m_vecActivation, (Strings{L""}));   // unknown state value
  EXPECT_EQ(n.m_vecBatchName, (Strings{L""}));    // head number of no batch

  KX_CardQuery_Request twoFilters;
  twoFilters.m_strCardNum = L"C001";
  twoFilters.m_strActiveUserID = L"u1";
  // C001 alone matches S6 and S1; user u1 narrows that to S1, so the filters must hold together.
  EXPECT_EQ(ask(twoFilters).m_vecSeqId, (Strings{L"S1"}));

  // A value that would change the statement is only ever a value.
  KX_CardQuery_Request hostile;
  hostile.m_strCardNum = L"x' OR '1'='1";
  EXPECT_TRUE(ask(hostile).m_vecCardNum.empty());
}

TEST_F(CardQuery, NoFilterSearchesNothing) {
  auto r = ask(KX_CardQuery_Request{});
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_TRUE(r.m_vecCardNum.empty());
}

TEST_F(CardQuery, BatchNamesInKeyOrderAndKeptAfterDeletion) {
  auto first = client.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{});
  EXPECT_EQ(first.m_Error, L"0");
  // Key order here is code point order: Latin letters first, then 夏 (U+590F) before 春 (U+6625).
  EXPECT_EQ(first.m_vecBatchName, (Strings{L"alias", L"夏日卡", L"春节礼包"}));
  kxtest::sqliteExec(server.path("office.db"), "DELETE FROM backend_xCardBatch_tab WHERE batchName = 'alias';");
  // The deleted alias is still listed, so the reply must not depend on the table's present rows.
  EXPECT_EQ(client.call<KX_GetBaseInfo_Reply>(33, kx::NoRecord{}).m_vecBatchName, first.m_vecBatchName);
}

}  // namespace
