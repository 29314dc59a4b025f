// The dispatcher in-process: session rules, malformed records, the "-1" rule,
// oversized replies and the time lines, with real (here unreachable) database connections, a
// fixed clock and a sink that keeps the replies.
#include <gtest/gtest.h>

#include <optional>

#include "datafiles/data_file.h"
#include "datafiles/data_files.h"
#include "framework/zelk_service.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/dispatcher.h"
#include "dispatch/route.h"
#include "framework/zelk_system.h"
#include "proto/catalogue.h"
#include "proto/record_codec.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using zelk::String;

// Each test drives DispatchRequest with a typed record or raw bytes and judges the result from
// three places: the replies collected in m_sent, the captured log texts and the session fields.
// The fixture owns one session, and it carries over from one dispatch to the next within a test.
// Tests therefore set m_bLoggedIn themselves where it matters, and clear m_sent and m_log where a
// count or an index must start again at zero. The last test calls sendReply directly instead, with
// a reply sized by hand.
struct Sent {
  int32_t type;
  std::vector<uint8_t> payload;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The connections receive m_settings when they are built, so dataLinkFile has to be filled in
  // first. That is why they are optionals emplaced here: plain members would be built before this
  // body runs.
  DispatcherTest() {
    zelk::setExecutableFolderForTesting(m_dir.path().string());
    // Data Link files that do not exist: every query finds its connection unusable.
    m_settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file("absent.udl").string());
    m_stats.emplace(zelk::currentThreadId(), m_settings);
    m_office.emplace(zelk::currentThreadId(), m_settings);
  }
  // The body runs before the members are destroyed, so the folder setting stops naming m_dir's
  // directory while m_dir still exists.
  ~DispatcherTest() override { zelk::setExecutableFolderForTesting(""); }

  template <class Req>
  void dispatch(int32_t type, const Req& record) {
    CCmdPackager payload;
    // A NoRecord request goes out with an empty payload. The test is made at compile time, so
    // packRecord is not instantiated for NoRecord.
    if constexpr (!std::is_same_v<Req, kx::NoRecord>) kx::packRecord(record, payload);
    dispatchBytes(type, payload.buffer());
  }
  // Skips the record codec, so a test can send a payload that packing a record would not produce.
  // The connection handle passed on is empty, and the log then names the peer as "?".
  void dispatchBytes(int32_t type, std::vector<uint8_t> bytes) {
    CCmdKorvexRequest request;
    request.m_type = type;
    request.m_payload.buffer() = std::move(bytes);
    DispatchRequest(services(), request, {}, m_session);
  }
  DispatchServices services() {
    // The sink captures this, so the returned bundle must not be used after the fixture is gone.
    // The fixed clock makes the time texts in the log predictable.
    return {*m_stats, *m_office, m_files,
            [this](const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>& r) {
              m_sent.push_back({r->m_type, r->m_payload.buffer()});
            },
            [] { return int64_t(1470000000); }};
  }
  template <class Rep>
  Rep reply(size_t i) {
    Rep r{};
    // at() throws when reply i was not sent, which fails the test instead of reading past the end.
    // A record that does not unpack whole is reported, but the partly filled record is still
    // returned.
    EXPECT_EQ(kx::unpackRecord(m_sent.at(i).payload, r), kx::ReadStatus::Complete);
    return r;
  }

  // Members are destroyed in reverse order, so the connections go before the log capture and the
  // directory they were set up with.
  kxtest::TempDir m_dir{"dispatcher_test"};
  kxtest::LogCapture m_log;
  kx::DatabaseSettings m_settings;
  std::optional<Korvex_QueryFromDB> m_stats;
  std::optional<OfficialDB> m_office;
  Korvex_DataFiles m_files;
  Korvex_Session m_session;
  std::vector<Sent> m_sent;
};

TEST_F(DispatcherTest, SessionRulesDecideWhatIsAnswered) {
  struct Case {
    const char* name;
    bool loggedIn;
    int32_t type;
    bool answered;
    // The one answered case with nullptr is type 14, whose reply type has no m_Error, so a null
    // pointer is not compared with a text.
    const wchar_t* error;  // m_Error of the reply; nullptr: not checked
    const wchar_t* startLine;
  };
  const std::vector<Case> cases = {
      {"unserved type 9", false, 9, false, nullptr, nullptr},
      {"uncatalogued type 36", true, 36, false, nullptr, nullptr},
      {"MAC insert is never answered", true, 7, false, nullptr, L"开始查询：批量插入Mac!!"},
      {"MAC insert before login", false, 7, false, nullptr, L"开始查询：批量插入Mac!!"},
      {"product type before login", false, 1, false, nullptr, L"send产品类型！"},
      {"query conditions before login: no m_Error, so no reply", false, 12, false, nullptr,
       L"开始查询：读取QueryCondition.xml"},
      {"channels before login", false, 29, true, L"请先登录", L"选择检索渠道!!"},
      {"version check needs no login (its reply has no m_Error)", false, 14, true, nullptr, L"开始查询：校对版本号!!"},
      {"login needs no login", false, 13, true, L"数据库连接失败", L"开始查询：校验Login信息!!"},
      {"pay before login", false, 2, true, L"请先登录", L"开始查询：支付 ，付费行为!!"},
      {"overview before login has no start line", false, 15, true, L"请先登录", nullptr},
      {"pay after login, database unusable", true, 2, true, L"数据库连接失败", L"开始查询：支付 ，付费行为!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sent.clear();
    m_log.clear();
    // Set anew for each case, because the whole loop shares one session and a dispatch can change
    // it.
    m_session.m_bLoggedIn = c.loggedIn;
    // The catalogue passes tag objects whose nested type is the record type, and a
    // value-initialised request of that type is sent. Numbers outside the catalogue have no record
    // type and are sent below with an empty payload.
    kx::withCatalogueEntry(c.type, [&](int, const char*, auto req, auto) {
      dispatch(c.type, typename decltype(req)::type{});
    });
    if (!kx::isCatalogued(c.type)) dispatch(c.type, kx::NoRecord{});
    const auto texts = m_log.texts();
    // The start and end lines must be two separate entries. The check is fatal because front() and
    // back() need a list that is not empty.
    ASSERT_GE(texts.size(), 2u);
    // The expected text goes through the same conversion as the logged one, so the test does not
    // depend on how a time is written.
    const String time = zelk::Time(1470000000).convertToString();
    EXPECT_EQ(texts.front(), L"开始查询：" + time);
    EXPECT_EQ(texts.back(), L"结束查询：" + time + L" \n");
    EXPECT_EQ(m_log.texts(zelk::LogLevel::Message).size() >= 1 && m_log.texts(zelk::LogLevel::Message)[0] == c.startLine,
              c.startLine != nullptr);
    // Fatal on a mismatch, since the checks below read m_sent[0].
    ASSERT_EQ(m_sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(m_sent[0].type, c.type);
      kx::withCatalogueEntry(c.type, [&](int, const char*, auto, auto rep) {
        using Rep = typename decltype(rep)::type;
        // Decided at compile time: for a reply type without m_Error the comparison would not
        // compile.
        if constexpr (kx::HasError<Rep>::value) {
          EXPECT_EQ(reply<Rep>(0).m_Error, c.error);
        }
      });
    }
  }
}

TEST_F(DispatcherTest, ProductTypeIsKeptInTheSessionBeforeAndAfterLoginAndNeverAnswered) {
  // A tool may send its product type before it logs in; it reads no data.
  dispatch(1, KX_SendProductType{2});
  EXPECT_EQ(m_session.m_iProductType, 2);
  m_session.m_bLoggedIn = true;
  dispatch(1, KX_SendProductType{3});
  EXPECT_EQ(m_session.m_iProductType, 3);
  EXPECT_TRUE(m_sent.empty());
  // The log is not cleared between the two requests, so this covers the one before login as well
  // as the one after.
  EXPECT_FALSE(m_log.contains(L"refused"));
}

TEST_F(DispatcherTest, ALoginThatDoesNotSucceedLeavesTheConnectionLoggedOut) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
  };
  // The first payload is a lone little-endian count, 0x03E8 = 1000, with no text behind it.
  const std::vector<Case> cases = {
      {"malformed record", {0xE8, 0x03, 0x00, 0x00}},
      {"database unusable", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sent.clear();
    // Starting from true shows that a failed login takes away an earlier one, not merely that it
    // grants none.
    m_session.m_bLoggedIn = true;
    dispatchBytes(13, c.payload);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_FALSE(reply<KX_Login_Reply>(0).m_bSuccess);
    EXPECT_FALSE(m_session.m_bLoggedIn);
    // and the next request is refused
    dispatch(12, kx::NoRecord{});
    // Type 12 is refused without a reply, so the refusal shows as a count that stays at 1.
    EXPECT_EQ(m_sent.size(), 1u);
  }
}

// Each type is sent twice with only the start date changed, so the date alone explains the
// different outcome. The test does not set m_bLoggedIn and relies on a new session being logged
// out.
TEST_F(DispatcherTest, ARefusedMinusOneRequestGetsNoReply) {
  for (int32_t type : {2, 3, 5}) {
    if (!kx::dispatch::routeOf(type)) continue;  // not served yet: no route, nothing to refuse
    SCOPED_TRACE(type);
    m_sent.clear();
    m_log.clear();
    KX_Payment_Pay_Request pay{};  // types 2 and 5 share the layout; type 3 reads its first four fields
    pay.m_strStartDate = L"-1";
    dispatch(type, pay);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(m_log.count(L"refused, not logged in"), 1u);
    EXPECT_FALSE(m_log.contains(L"数据库连接失败"));  // nothing ran
    // Another start date is refused with the reply.
    pay.m_strStartDate = L"2016-08-01";
    dispatch(type, pay);
    // m_sent was not cleared after the first request, so 1 means none for "-1" and one for the
    // real date.
    EXPECT_EQ(m_sent.size(), 1u);
  }
}

TEST_F(DispatcherTest, MinusOneStartDateIsRunButNeitherAnsweredNorEnded) {
  m_session.m_bLoggedIn = true;
  KX_Payment_Pay_Request request{};
  request.m_strStartDate = L"-1";
  dispatch(2, request);
  EXPECT_TRUE(m_sent.empty());
  // The missing end line is part of the rule: with "-1" the query is started and run, but no end
  // is logged.
  EXPECT_FALSE(m_log.contains(L"结束查询"));
  EXPECT_TRUE(m_log.contains(L"数据库连接失败"));  // the query did run
  // An empty start date is answered.
  m_log.clear();
  request.m_strStartDate = L"";
  dispatch(2, request);
  // Still counts from the start of the test, so the "-1" request added nothing even later.
  EXPECT_EQ(m_sent.size(), 1u);
  EXPECT_TRUE(m_log.contains(L"结束查询"));
}

TEST_F(DispatcherTest, MalformedRecordsAreAnsweredWithTheFormatErrorWithoutRunningTheOperation) {
  const std::string conditions = "<Q><pel5Channel><Value0>a</Value0></pel5Channel></Q>";
  // The file is in place so that a channel change that did run would have something to alter; its
  // text is compared after the loop.
  m_dir.write("QueryCondition.xml", conditions);
  struct Case {
    const char* name;
    int32_t type;
    bool loggedIn;
    std::vector<uint8_t> payload;
  };
  // Counts are four little-endian bytes and a text unit takes two bytes, so 'a', 0 is one unit
  // where the first case announces 1000.
  const Case cases[] = {
      // A text count of 1000 units with two bytes behind it.
      {"pay", 2, true, {0xE8, 0x03, 0x00, 0x00, 'a', 0}},
      // The account announces 10 units and carries 1; login needs no session.
      {"login", 13, false, {0x0A, 0, 0, 0, 't', 0}},
      // Type 2 (add) and a list count larger than the payload.
      {"channel change", 30, true, {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sent.clear();
    m_log.clear();
    m_session.m_bLoggedIn = c.loggedIn;
    dispatchBytes(c.type, c.payload);
    ASSERT_EQ(m_sent.size(), 1u);
    kx::withCatalogueEntry(c.type, [&](int, const char*, auto, auto rep) {
      using Rep = typename decltype(rep)::type;
      if constexpr (kx::HasError<Rep>::value) {
        EXPECT_EQ(reply<Rep>(0).m_Error, L"请求数据格式错误");
      }
    });
    // The format warning is expected as the second warning of the request. at() throws if there
    // are fewer than two.
    EXPECT_EQ(m_log.warnings().at(1), zelk::wformat(L"malformed request record of type %d from ?", c.type));
    EXPECT_FALSE(m_log.contains(L"数据库连接失败")) << "the operation ran";
    EXPECT_FALSE(m_log.contains(L"szfile")) << "the operation ran";
  }
  // An added channel would have changed these bytes, so equality shows that the rejected type 30
  // request did not write.
  EXPECT_EQ(kxtest::readFile(m_dir.file("QueryCondition.xml")), conditions);
}

// m_sent is not cleared here: the five requests add one reply each, and the indexes 0 to 4 follow
// the order of the dispatch calls.
TEST_F(DispatcherTest, ChannelFileRequestsReadAndChangeTheFile) {
  m_session.m_bLoggedIn = true;
  m_dir.write("QueryCondition.xml",
              "<Q><pel2Channel Value0=\"dangbei\" Value1=\"xiaomi\"/>"
              "<pel5Channel><Value0>v5-a</Value0><Value1>v5-b</Value1></pel5Channel></Q>");
  dispatch(12, kx::NoRecord{});
  const auto all = reply<KX_QueryCondition_Reply>(0);
  // The two lists are written differently in the file, one as attributes and one as child
  // elements, and both must come back in the order of their numbers.
  EXPECT_EQ(all.m_vecPel2Channel, (std::vector<String>{L"dangbei", L"xiaomi"}));
  EXPECT_EQ(all.m_vecPel5Channel, (std::vector<String>{L"v5-a", L"v5-b"}));

  // The same request is sent again once the file is gone, so the different answer can only come
  // from the missing file.
  KX_HandleSelectChannel_Request add;
  add.m_iHandleType = 2;
  add.m_strChannel = L"v6-new";
  dispatch(30, add);
  EXPECT_EQ(reply<KX_HandleSelectChannel_Reply>(1).m_Error, L"0");
  dispatch(29, kx::NoRecord{});
  EXPECT_EQ(reply<KX_SelectChannel_Reply>(2).m_vecChannel, (std::vector<String>{L"v5-a", L"v5-b", L"v6-new"}));
  // The list already holds Value0 and Value1, so the added channel must take the next free number,
  // Value2.
  EXPECT_NE(kxtest::readFile(m_dir.file("QueryCondition.xml")).find("<Value2>v6-new</Value2>"), std::string::npos);

  // Without the file the channel list is empty but answered without error;
  // a change says why it failed.
  std::filesystem::remove(m_dir.file("QueryCondition.xml"));
  dispatch(29, kx::NoRecord{});
  EXPECT_EQ(reply<KX_SelectChannel_Reply>(3).m_Error, L"0");
  EXPECT_TRUE(reply<KX_SelectChannel_Reply>(3).m_vecChannel.empty());
  dispatch(30, add);
  EXPECT_EQ(reply<KX_HandleSelectChannel_Reply>(4).m_Error, L"[PF]QueryConditionConfigFile 读取失败！");
  // A failed change must not leave a new file behind.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("QueryCondition.xml")));
}

TEST_F(DispatcherTest, AReplyTooLargeForOneFrameGoesOutWithItsTotalsAndWithoutItsLists) {
  // A pay reply whose frame is exactly the largest one sent: the scalars, the
  // error text and one user id of four-byte characters (a surrogate pair each
  // on the wire) sized to fill the frame to the byte.
  const DispatchServices sink = services();
  CCmdKorvexRequest request;
  request.m_type = 2;
  kx::dispatch::Context ctx{2, request, {}, m_session, sink, *m_stats, *m_office, {}};
  KX_Payment_Pay_Reply reply{};
  reply.m_iTotalMoney = 7;
  reply.m_vecIsFirst = {1};
  reply.m_vecUserId = {L""};
  const size_t header = 2 + 16 + 4 + 4;  // command id, client address, empty account, m_type
  const size_t room = size_t{zelk::FrameLimits::kMaxSentLength} - header - kx::packedSize(reply);
  ASSERT_EQ(room % 2, 0u);
  reply.m_Error = String(room % 4 / 2, L'0');  // "0" or empty: success either way
  reply.m_vecUserId[0].assign(room / 4, L'\U0001F600');

  KX_Payment_Pay_Reply atLimit = reply;
  kx::dispatch::sendReply(ctx, atLimit);
  ASSERT_EQ(m_sent.size(), 1u);
  EXPECT_EQ(m_sent[0].type, 2);
  EXPECT_EQ(header + m_sent[0].payload.size(), size_t{zelk::FrameLimits::kMaxSentLength});
  EXPECT_FALSE(m_log.contains(L"too large"));

  KX_Payment_Pay_Reply overLimit = reply;
  overLimit.m_vecIsFirst.push_back(1);  // four bytes more
  kx::dispatch::sendReply(ctx, overLimit);
  ASSERT_EQ(m_sent.size(), 2u);
  const auto cut = this->reply<KX_Payment_Pay_Reply>(1);
  EXPECT_EQ(cut.m_Error, L"返回数据过大：共2行，超过一次能返回的大小，请缩小查询范围");
  EXPECT_EQ(cut.m_iTotalMoney, 7);  // the totals are figures still
  EXPECT_TRUE(cut.m_vecUserId.empty());
  EXPECT_TRUE(cut.m_vecIsFirst.empty());
  EXPECT_EQ(m_log.warnings(),
            std::vector<String>{zelk::wformat(L"reply of type 2 is too large (2 rows, %d bytes): sent without its lists",
                                              static_cast<long long>(size_t{zelk::FrameLimits::kMaxSentLength} + 4))});
}

}  // namespace
