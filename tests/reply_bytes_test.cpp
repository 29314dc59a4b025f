// The replies of the database queries, byte for byte, on the generated demo
// data (fixed seed, fixed months): each reply payload's FNV-1a hash is pinned,
// so a change in how rows are read, converted, counted or packed that alters
// a single byte of any answer shows here. The pinned values were taken from
// the straightforward row reader (every column converted, names looked up on
// every read, sorted distinct counts); a deliberate change of an answer
// re-pins them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "proto/catalogue.h"
#include "proto/records.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

namespace {

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

class ReplyBytes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tz = new kxtest::TimeZoneGuard("Asia/Shanghai");
    server = new kxtest::ServerProcess();
    const std::string command = std::string("'") + KORVEX_BIN_DIR + "/korvex-demodata' --scale small --seed 7 --from 2016-06 " +
                                "--months 3 --tables-until 2016-12 --force --statistics '" +
                                server->path("statistics.db") + "' --office '" + server->path("office.db") +
                                "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete tz;
    tz = nullptr;
  }
  void SetUp() override {
    if (!server) GTEST_SKIP();
    server->connect(client, false);
    KX_Login_Request login;
    login.m_strAccount = L"demo";
    login.m_strPassword = L"korvex-demo";
    ASSERT_TRUE(client.call<KX_Login_Reply>(13, login).m_bSuccess);
  }

  // The hash of the reply payload of one request, with the product type set first.
  template <class Req>
  uint64_t replyHash(int32_t productType, int32_t type, const Req& request) {
    KX_SendProductType product;
    product.m_iProductType = productType;
    client.send(1, product);
    client.send(type, request);
    CCmdKorvexReply reply;
    do client.receive(reply);
    while (reply.m_type != type);
    return fnv1a(reply.m_payload.buffer());
  }

  // One request of a type with its pinned reply hash.
  template <class Req>
  struct Case {
    const char* name;
    int32_t productType;
    Req request;
    uint64_t hash;
  };
  template <class Req, size_t N>
  void expectUnchanged(int32_t type, const Case<Req> (&cases)[N]) {
    for (const Case<Req>& c : cases) {
      const uint64_t got = replyHash(c.productType, type, c.request);
      EXPECT_EQ(got, c.hash) << c.name << std::hex << ": 0x" << got;
    }
  }

  static kxtest::TimeZoneGuard* tz;
  static kxtest::ServerProcess* server;
  kx::KorvexClient client;
};
kxtest::TimeZoneGuard* ReplyBytes::tz = nullptr;
kxtest::ServerProcess* ReplyBytes::server = nullptr;

using kxtest::payRequest;

TEST_F(ReplyBytes, PayBehaviourRepliesAreUnchanged) {
  const Case<KX_Payment_Pay_Request> cases[] = {
      {"three months, every product", 0, payRequest(L"2016-06-01", L"2016-08-31"), 0x9cd6fa7a11cdf4a3ULL},
      {"one month, internal accounts left out", 0, payRequest(L"2016-07-01", L"2016-07-31", L"", L"", L"", -1), 0x24bddde5b016cf89ULL},
      {"product type 1, one channel", 1, payRequest(L"2016-06-01", L"2016-08-31", L"dangbei"), 0xdc5adb6ddab63ac0ULL},
      {"product type 2, a goods label", 2, payRequest(L"2016-06-01", L"2016-08-31", L"", L"100钻石"), 0xdbc1e4f3a0ed4889ULL},
      {"product type 3", 3, payRequest(L"2016-08-01", L"2016-08-31"), 0xbbe221f4fb98fd7bULL},
      {"V6 channels", 0, payRequest(L"2016-06-01", L"2016-08-31", L"V6"), 0x46a2fabd50db9068ULL},
      {"no rows", 0, payRequest(L"2016-10-01", L"2016-10-31"), 0xa411603a5aa60754ULL},
  };
  expectUnchanged(2, cases);
}

TEST_F(ReplyBytes, OverviewAndCardRepliesAreUnchanged) {
  KX_OverviewPay_Request overview;
  overview.m_strToday = L"2016-08-15";
  overview.m_strMonthStart = L"2016-08-01";
  overview.m_iLastMonthDays = 31;
  overview.m_strBeginDate = L"2016-06-01";
  overview.m_strEndDate = L"2016-06-30";
  const uint64_t overviewHash = replyHash(0, 15, overview);
  EXPECT_EQ(overviewHash, 0x9dc67b45cbfa0555ULL) << std::hex << "0x" << overviewHash;

  const uint64_t cardHash = replyHash(0, 31, KX_CardQuery_Request{});
  EXPECT_EQ(cardHash, 0x1c8aafb9192443b4ULL) << std::hex << "0x" << cardHash;
  const uint64_t batchHash = replyHash(0, 33, kx::NoRecord{});
  EXPECT_EQ(batchHash, 0x193ef2a348f5ddeULL) << std::hex << "0x" << batchHash;
}

// The heavy reports read their rows by column position and compare views;
// their answers stay as they were, byte for byte.
TEST_F(ReplyBytes, ZeroPriceMatchAndAccountRepliesAreUnchanged) {
  auto zeroPrice = [](const wchar_t* start, const wchar_t* end, int32_t goodsId, const wchar_t* channel = L"") {
    KX_LingYuanGou_Request r;
    r.m_strStartDate = start;
    r.m_strEndDate = end;
    r.m_iGoodsId = goodsId;
    r.m_strChannel = channel;
    return r;
  };
  const Case<KX_LingYuanGou_Request> zeroPriceCases[] = {
      {"three months, every goods", 0, zeroPrice(L"2016-06-01", L"2016-08-31", -1), 0x4ea03b62017d1a08ULL},
      {"one month, one goods", 0, zeroPrice(L"2016-07-01", L"2016-07-31", 1), 0x6f61f6aa010defbeULL},
      {"product type 1, one channel", 1, zeroPrice(L"2016-06-01", L"2016-08-31", -1, L"dangbei"), 0x2cfa3a417e067f94ULL},
      {"no rows", 0, zeroPrice(L"2016-10-01", L"2016-10-31", -1), 0x70dbf1d5943890cdULL},
  };
  expectUnchanged(26, zeroPriceCases);

  KX_Statistical_Request totals;
  totals.m_strStartDate = L"2016-06-01";
  totals.m_strEndDate = L"2016-08-31";
  const uint64_t totalsHash = replyHash(0, 22, totals);
  EXPECT_EQ(totalsHash, 0xe2822069a7016094ULL) << std::hex << "0x" << totalsHash;

  KX_NewAddAccount_Request accounts;
  accounts.m_strStartDate = L"2016-07-15";
  accounts.m_iDays = 40;
  const uint64_t accountsHash = replyHash(0, 28, accounts);
  EXPECT_EQ(accountsHash, 0x1b15e39acab3e640ULL) << std::hex << "0x" << accountsHash;
}

}  // namespace
