// The dispatcher in-process: session rules, malformed records, the "-1" rule
// and the time lines, with real (here unreachable) database connections, a
// fixed clock and a sink that keeps the replies.
#include <gtest/gtest.h>

#include <optional>

#include "datafiles/exe_folder.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/dispatcher.h"
#include "framework/zelk_system.h"
#include "proto/catalogue.h"
#include "proto/record_codec.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using zelk::String;

struct Sent {
  int32_t type;
  std::vector<uint8_t> payload;
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    SetExeFolderForTesting(zelk::StringHelper::utf8ToWide(m_dir.path().string()));
    // Data Link files that do not exist: every query finds its connection unusable.
    m_settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file("absent.udl").string());
    m_stats.emplace(zelk::currentThreadId(), m_settings);
    m_office.emplace(zelk::currentThreadId(), m_settings);
  }
  ~DispatcherTest() override { SetExeFolderForTesting(L""); }

  template <class Req>
  void dispatch(int32_t type, const Req& record) {
    CCmdPackager payload;
    if constexpr (!std::is_same_v<Req, kx::NoRecord>) kx::packRecord(record, payload);
    dispatchBytes(type, payload.buffer());
  }
  void dispatchBytes(int32_t type, std::vector<uint8_t> bytes) {
    CCmdKorvexRequest request;
    request.m_type = type;
    request.m_payload.buffer() = std::move(bytes);
    DispatchServices services{*m_stats, *m_office,
                              [this](const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>& r) {
                                m_sent.push_back({r->m_type, r->m_payload.buffer()});
                              },
                              [] { return int64_t(1470000000); }};
    DispatchRequest(services, request, {}, m_session);
  }
  template <class Rep>
  Rep reply(size_t i) {
    Rep r{};
    EXPECT_EQ(kx::unpackRecord(m_sent.at(i).payload, r), kx::ReadStatus::Complete);
    return r;
  }

  kxtest::TempDir m_dir{"dispatcher_test"};
  kxtest::LogCapture m_log;
  kx::DatabaseSettings m_settings;
  std::optional<Korvex_QueryFromDB> m_stats;
  std::optional<OfficialDB> m_office;
  Korvex_Session m_session;
  std::vector<Sent> m_sent;
};

TEST_F(DispatcherTest, SessionRulesDecideWhatIsAnswered) {
  struct Case {
    const char* name;
    bool loggedIn;
    int32_t type;
    bool answered;
    const wchar_t* error;  // m_Error of the reply; nullptr: not checked
    const wchar_t* startLine;
  };
  const std::vector<Case> cases = {
      {"unserved type 9", false, 9, false, nullptr, nullptr},
      {"uncatalogued type 36", true, 36, false, nullptr, nullptr},
      {"pay before login", false, 2, true, L"请先登录", L"开始查询：支付 ，付费行为!!"},
      {"overview before login has no start line", false, 15, true, L"请先登录", nullptr},
      {"pay after login, database unusable", true, 2, true, L"数据库连接失败", L"开始查询：支付 ，付费行为!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sent.clear();
    m_log.clear();
    m_session.m_bLoggedIn = c.loggedIn;
    kx::withCatalogueEntry(c.type, [&](int, const char*, auto req, auto) {
      dispatch(c.type, typename decltype(req)::type{});
    });
    if (!kx::isCatalogued(c.type)) dispatch(c.type, kx::NoRecord{});
    const auto texts = m_log.texts();
    ASSERT_GE(texts.size(), 2u);
    const String time = zelk::Time(1470000000).convertToString();
    EXPECT_EQ(texts.front(), L"开始查询：" + time);
    EXPECT_EQ(texts.back(), L"结束查询：" + time + L" \n");
    EXPECT_EQ(m_log.texts(zelk::LogLevel::Message).size() >= 1 && m_log.texts(zelk::LogLevel::Message)[0] == c.startLine,
              c.startLine != nullptr);
    ASSERT_EQ(m_sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(m_sent[0].type, c.type);
      if (c.type == 2) {
        EXPECT_EQ(reply<KX_Payment_Pay_Reply>(0).m_Error, c.error);
      } else if (c.type == 15) {
        EXPECT_EQ(reply<KX_OverviewPay_Reply>(0).m_Error, c.error);
      }
    }
  }
}

TEST_F(DispatcherTest, ProductTypeIsKeptInTheSessionOnceLoggedInAndNeverAnswered) {
  dispatch(1, KX_SendProductType{2});
  EXPECT_EQ(m_session.m_iProductType, 0);
  m_session.m_bLoggedIn = true;
  dispatch(1, KX_SendProductType{2});
  EXPECT_EQ(m_session.m_iProductType, 2);
  EXPECT_TRUE(m_sent.empty());
}

TEST_F(DispatcherTest, MinusOneStartDateIsRunButNeitherAnsweredNorEnded) {
  m_session.m_bLoggedIn = true;
  KX_Payment_Pay_Request request{};
  request.m_strStartDate = L"-1";
  dispatch(2, request);
  EXPECT_TRUE(m_sent.empty());
  EXPECT_FALSE(m_log.contains(L"结束查询"));
  EXPECT_TRUE(m_log.contains(L"数据库连接失败"));  // the query did run
  // An empty start date is answered.
  m_log.clear();
  request.m_strStartDate = L"";
  dispatch(2, request);
  EXPECT_EQ(m_sent.size(), 1u);
  EXPECT_TRUE(m_log.contains(L"结束查询"));
}

TEST_F(DispatcherTest, MalformedRecordIsAnsweredWithTheFormatError) {
  m_session.m_bLoggedIn = true;
  // A text count of 1000 units with two bytes behind it.
  dispatchBytes(2, {0xE8, 0x03, 0x00, 0x00, 'a', 0});
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(reply<KX_Payment_Pay_Reply>(0).m_Error, L"请求数据格式错误");
  EXPECT_EQ(m_log.count(L"malformed request record of type 2 from ?"), 1u);
}

}  // namespace
