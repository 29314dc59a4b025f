// Replies whose lists are packed while their rows are read: the packed form
// is the record's wire form; a reply that cannot fit stops keeping rows,
// frees what it kept and still answers with every total, counted to the
// last row (type 2 on a small statistics database, with a low frame limit).
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "datafiles/data_files.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/dispatcher.h"
#include "dispatch/route.h"
#include "framework/zelk_service.h"
#include "proto/packed_lists.h"
#include "proto/record_codec.h"
#include "tests/support/log_capture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace {

using zelk::String;

// A record with lists at every depth: in a nested record, of records, of numbers.
#define BudgetInner_FIELDS(F) F(int32_t, m_iA) F(std::vector<String>, m_vecNames)
KX_RECORD(BudgetInner)
#define BudgetOuter_FIELDS(F)                 \
  F(String, m_Error)                          \
  F(BudgetInner, m_Inner)                     \
  F(std::vector<BudgetInner>, m_vecInners)    \
  F(std::vector<int32_t>, m_vecNumbers)       \
  F(bool, m_bFlag)
KX_RECORD(BudgetOuter)

template <class R>
std::vector<uint8_t> wire(const R& record) {
  CCmdPackager out;
  kx::packRecord(record, out);
  return out.buffer();
}

// Adds row i to the record's lists.
void addRow(BudgetOuter& r, int i) {
  // Texts of every width: empty, one unit, and characters outside the BMP (two units on the wire).
  r.m_Inner.m_vecNames.push_back(i % 3 == 0 ? String() : String(static_cast<size_t>(i % 7), L'\U0001F600'));
  if (i % 2) r.m_vecInners.push_back({i, {L"n" + std::to_wstring(i)}});
  r.m_vecNumbers.push_back(i);
}

TEST(PackedLists, ThePackedRecordIsTheRecordsWireForm) {
  struct Case {
    const char* label;
    int rows;
    int takeEvery;  // rows between two take() calls; 0: never
    int leftOver;   // rows added after the last take(), as an operation's finish adds them
  };
  const Case cases[] = {
      {"nothing taken", 40, 0, 0},
      {"every row taken", 40, 1, 0},
      {"several chunks, rows left in the record", 6000, 3, 5},
      {"no rows", 0, 1, 0},
  };
  for (const Case& c : cases) {
    BudgetOuter whole{L"0", {7, {}}, {}, {}, true};
    BudgetOuter built = whole;
    kx::PackedLists<BudgetOuter> lists;
    for (int i = 0; i < c.rows + c.leftOver; ++i) {
      addRow(whole, i);
      addRow(built, i);
      if (c.takeEvery && i < c.rows && i % c.takeEvery == 0) lists.take(built);
    }
    EXPECT_EQ(lists.rows(built), whole.m_vecNumbers.size()) << c.label;
    EXPECT_EQ(lists.packedSize(built), kx::packedSize(whole)) << c.label;
    CCmdPackager out;
    lists.pack(built, out);
    EXPECT_EQ(out.buffer(), wire(whole)) << c.label;
    EXPECT_EQ(lists.heldBytes(), 0u) << c.label << ": the packed rows are freed as they are written";
  }
}

TEST(ReplyKeeper, StopsKeepingRowsOnceTheListsCannotFitAndCountsTheRest) {
  KX_Payment_Pay_Reply reply{};
  reply.m_iTotalMoney = 5;
  const size_t maxFrame = 4096;
  kx::dispatch::ReplyKeeper<KX_Payment_Pay_Reply> keeper(reply, maxFrame);
  const String user(40, L'u');  // 84 bytes on the wire
  int droppedAt = -1;
  const int rows = 500;
  for (int i = 0; i < rows; ++i) {
    reply.m_vecUserId.push_back(user);
    reply.m_vecIsFirst.push_back(1);
    keeper.rowRead();
    // The rows are never held twice: what a row added is packed (or counted) at once.
    EXPECT_TRUE(reply.m_vecUserId.empty());
    if (droppedAt < 0 && keeper.lists().dropped()) droppedAt = i;
    if (droppedAt < 0) {
      EXPECT_GT(keeper.lists().heldBytes(), 0u);
    } else {
      EXPECT_EQ(keeper.lists().heldBytes(), 0u) << "row " << i << ": the kept rows were freed";
      EXPECT_LE(reply.m_vecUserId.capacity(), 1u) << "row " << i;
    }
  }
  // It stops at the first row that takes the lists past the frame.
  EXPECT_EQ(droppedAt, static_cast<int>((maxFrame - CCmdKorvexReply::frameLength(0)) / (84 + 4)));
  EXPECT_EQ(keeper.lists().rows(reply), static_cast<size_t>(rows));
  EXPECT_EQ(keeper.lists().takenBytes(), static_cast<size_t>(rows) * (84 + 4));
  CCmdPackager out;
  keeper.lists().pack(reply, out);
  KX_Payment_Pay_Reply sent{};
  ASSERT_EQ(kx::unpackRecord(out.buffer(), sent), kx::ReadStatus::Complete);
  EXPECT_EQ(sent.m_iTotalMoney, 5);
  EXPECT_TRUE(sent.m_vecUserId.empty());
  EXPECT_TRUE(sent.m_vecIsFirst.empty());
}

// Type 2 answered in-process over a statistics database of a few hundred
// pay events, with the frame limit of each case.
class TooLargeReply : public ::testing::Test {
 protected:
  TooLargeReply() {
    zelk::setExecutableFolderForTesting(m_dir.path().string());
    const std::string db = m_dir.file("statistics.db").string();
    kxtest::createPayTables(db, {"user_log_pay_2016_8"});
    std::vector<kxtest::PayRow> rows;
    const char* states[] = {"Finish", "Finish_Wechat", "Finish_Ali", "Order", "Watch", "Load", "Refund"};
    for (int i = 0; i < 420; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2016-08-%02d %02d:%02d:00", 1 + i % 6, i % 24, i % 60);
      rows.push_back({"user_log_pay_2016_8", time, states[i % 7], "u" + std::to_string(i % 37),
                      i % 2 ? "dangbei" : "pelvaro-tv", 100 * (1 + i % 11)});
    }
    kxtest::insertPay(db, rows);
    std::ofstream(m_dir.file("statistics.udl")) << "[oledb]\nProvider=SQLite;Data Source=statistics.db\n";
    m_settings.dataLinkFile = zelk::StringHelper::utf8ToWide(m_dir.file("statistics.udl").string());
    m_stats.emplace(zelk::currentThreadId(), m_settings);
    m_office.emplace(zelk::currentThreadId(), m_settings);
  }
  void SetUp() override { ASSERT_TRUE(m_stats->open(m_stats->dbUrl())); }
  ~TooLargeReply() override { zelk::setExecutableFolderForTesting(""); }

  KX_Payment_Pay_Reply ask(const wchar_t* start, const wchar_t* end, size_t maxFrame) {
    CCmdKorvexRequest request;
    request.m_type = 2;
    kx::packRecord(kxtest::payRequest(start, end), request.m_payload);
    std::vector<uint8_t> sent;
    DispatchServices services{*m_stats, *m_office, m_files,
                              [&](const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>& r) {
                                sent = r->m_payload.buffer();
                                m_frame = CCmdKorvexReply::frameLength(sent.size());
                              },
                              [] { return int64_t(1470000000); }, maxFrame};
    m_session.m_bLoggedIn = true;
    DispatchRequest(services, request, {}, m_session);
    KX_Payment_Pay_Reply reply{};
    EXPECT_EQ(kx::unpackRecord(sent, reply), kx::ReadStatus::Complete);
    return reply;
  }

  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  kxtest::TempDir m_dir{"reply_budget_test"};
  kxtest::LogCapture m_log;
  kx::DatabaseSettings m_settings;
  std::optional<Korvex_QueryFromDB> m_stats;
  std::optional<OfficialDB> m_office;
  Korvex_DataFiles m_files;
  Korvex_Session m_session;
  size_t m_frame = 0;  // of the reply sent last
};

TEST_F(TooLargeReply, KeepsEveryTotalAndSaysHowManyRowsThereWere) {
  const KX_Payment_Pay_Reply whole = ask(L"2016-08-01", L"2016-08-06", zelk::FrameLimits::kMaxSentLength);
  const size_t wholeFrame = m_frame;
  ASSERT_EQ(whole.m_Error, L"0");
  ASSERT_GT(whole.m_vecUserId.size(), 100u);
  ASSERT_GT(whole.m_iOrderCount, 0);

  // The summable totals are the sums of the days' totals.
  KX_Payment_Pay_Reply days{};
  for (const wchar_t* day : {L"2016-08-01", L"2016-08-02", L"2016-08-03", L"2016-08-04", L"2016-08-05", L"2016-08-06"}) {
    const KX_Payment_Pay_Reply d = ask(day, day, zelk::FrameLimits::kMaxSentLength);
    days.m_iTotalMoney += d.m_iTotalMoney;
    days.m_iTotalCount += d.m_iTotalCount;
    days.m_iOrderMoney += d.m_iOrderMoney;
    days.m_iOrderCount += d.m_iOrderCount;
    days.m_iWatchCount += d.m_iWatchCount;
    days.m_iLoadCount += d.m_iLoadCount;
  }

  struct Case {
    const char* label;
    size_t maxFrame;
    bool cut;
  };
  const Case cases[] = {
      {"rows stop being kept early", 1024, true},
      {"the lists fit, the whole record does not", wholeFrame - 1, true},
      {"the record fits to the byte", wholeFrame, false},
  };
  for (const Case& c : cases) {
    const KX_Payment_Pay_Reply r = ask(L"2016-08-01", L"2016-08-06", c.maxFrame);
    EXPECT_EQ(r.m_iTotalMoney, days.m_iTotalMoney) << c.label;
    EXPECT_EQ(r.m_iTotalCount, days.m_iTotalCount) << c.label;
    EXPECT_EQ(r.m_iOrderMoney, days.m_iOrderMoney) << c.label;
    EXPECT_EQ(r.m_iOrderCount, days.m_iOrderCount) << c.label;
    EXPECT_EQ(r.m_iWatchCount, days.m_iWatchCount) << c.label;
    EXPECT_EQ(r.m_iLoadCount, days.m_iLoadCount) << c.label;
    // Distinct users do not sum over days: they are those of the whole range.
    EXPECT_EQ(r.m_iPayUserNum, whole.m_iPayUserNum) << c.label;
    EXPECT_EQ(r.m_iOrderUserNum, whole.m_iOrderUserNum) << c.label;
    EXPECT_EQ(r.m_iWatchUserNum, whole.m_iWatchUserNum) << c.label;
    EXPECT_EQ(r.m_iLoadUserNum, whole.m_iLoadUserNum) << c.label;
    if (c.cut) {
      EXPECT_EQ(r.m_Error, zelk::wformat(L"返回数据过大：共%d行，超过一次能返回的大小，请缩小查询范围",
                                         static_cast<long long>(whole.m_vecUserId.size())))
          << c.label;
      EXPECT_TRUE(r.m_vecUserId.empty() && r.m_vecEventTime.empty() && r.m_vecIsFirst.empty() &&
                  r.m_vecPayType.empty() && r.m_vecEventValue2.empty())
          << c.label;
      EXPECT_LE(m_frame, c.maxFrame) << c.label;
    } else {
      EXPECT_EQ(wire(r), wire(whole)) << c.label;
    }
  }
}

// The text of a failed operation stays: its rows were not all counted, so
// a row count would be wrong. The lists still go, the scalars still stay.
TEST_F(TooLargeReply, AFailedOperationKeepsItsErrorTextWithoutItsLists) {
  CCmdKorvexRequest request;
  request.m_type = 2;
  std::vector<uint8_t> sent;
  DispatchServices services{*m_stats, *m_office, m_files,
                            [&](const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexReply>& r) {
                              sent = r->m_payload.buffer();
                            },
                            [] { return int64_t(1470000000); }, 1024};
  kx::dispatch::Context ctx{2, request, {}, m_session, services, *m_stats, *m_office, {}};
  for (const wchar_t* error : {L"0", L"", L"The statement ran past QueryTimeout = 120 s and was stopped. (request type 2)"}) {
    KX_Payment_Pay_Reply reply{};
    reply.m_iTotalMoney = 9;
    reply.m_Error = error;
    reply.m_vecUserId.assign(100, String(20, L'u'));
    kx::dispatch::sendReply(ctx, reply);
    KX_Payment_Pay_Reply got{};
    ASSERT_EQ(kx::unpackRecord(sent, got), kx::ReadStatus::Complete);
    const bool failed = String(error).size() > 1;
    EXPECT_EQ(got.m_Error, failed ? String(error) : String(L"返回数据过大：共100行，超过一次能返回的大小，请缩小查询范围"));
    EXPECT_TRUE(got.m_vecUserId.empty());
    EXPECT_EQ(got.m_iTotalMoney, 9);
  }
}

}  // namespace
