// Payment overview (type 15) and the nightly cumulative payer count, over
// the network on a small statistics database worked out by hand.
#include <ctime>

#include <gtest/gtest.h>

#include "proto/records.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"

using kxtest::PayRow;
using zelk::String;

namespace {

// today 2016-08-10, this month from 2016-08-01, last month 31 days from 2016-07-01
void fillOverviewFixture(const std::string& db) {
  kxtest::createPayTables(db, {"user_log_pay_2016_7", "user_log_pay_2016_8"});
  const std::string jul = "user_log_pay_2016_7", aug = "user_log_pay_2016_8";
  // The last number is the price in hundredths of the unit the reply uses: 1905 and 100 together
  // are reported as 20.05. The other rows are chosen so that reading one wrongly changes a sum or
  // a payer count.
  kxtest::insertPay(db, {
      {aug, "2016-08-10 09:00:00", "Finish", "u1", "pelvaro-x", 1905},
      {aug, "2016-08-10 10:00:00", "Finish", "u1", "pelvaro-x", 100},
      {aug, "2016-08-10 23:59:59", "Finish", "u9", "dangbei", 10000},   // the last second of today is not read
      {aug, "2016-08-09 12:00:00", "Finish", "u2", "dangbei", 500},
      {aug, "2016-08-09 13:00:00", "Finish", "u3", "pelvaro", 300},     // no hyphen: generation 4 here
      {aug, "2016-08-05 10:00:00", "Finish_Wechat", "u2", "dangbei", 800},  // only state Finish counts
      {aug, "2016-08-05 11:00:00", "Finish", "u6", "v5-a", 200},
      {jul, "2016-07-15 10:00:00", "Finish", "u4", "dangbei", 1000},
      {jul, "2016-07-20 10:00:00", "Finish", "u5", "", 700},            // no channel: ignored
  });
}

// Leaves the custom range unset, so a test that wants the range fields filled has to add both
// dates itself.
KX_OverviewPay_Request overviewRequest() {
  KX_OverviewPay_Request r;
  r.m_strToday = L"2016-08-10";
  r.m_strMonthStart = L"2016-08-01";
  r.m_iLastMonthDays = 31;
  return r;
}

class OverviewPay : public ::testing::Test {
 protected:
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
};

TEST_F(OverviewPay, WindowsPerGenerationWithDistinctPayers) {
  kxtest::ServerProcess server;
  fillOverviewFixture(server.path("statistics.db"));
  server.writeFile("AsyData.xml",
                   "<AsyData><OverviewPay m_iTotalPayNumPel2=\"1\" m_iTotalPayNumPel3=\"2\" m_iTotalPayNumPel4=\"7\" "
                   "m_iTotalPayNumPel5=\"9\" m_strUpToTime=\"2016-08-10 00:00:05\"/></AsyData>");
  server.start();
  kx::KorvexClient c;
  server.connect(c);

  auto r = c.call<KX_OverviewPay_Reply>(15, overviewRequest());
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_FLOAT_EQ(r.m_fTodayPayPel5, 20.05f);
  EXPECT_EQ(r.m_iTodayPayerPel5, 1);
  EXPECT_FLOAT_EQ(r.m_fTodayPayPel4, 0.0f);
  EXPECT_FLOAT_EQ(r.m_fYesterdayPayPel4, 8.0f);
  EXPECT_EQ(r.m_iYesterdayPayerPel4, 2);
  EXPECT_FLOAT_EQ(r.m_fThisMonthPayPel4, 10.0f);
  EXPECT_EQ(r.m_iThisMonthPayerPel4, 3);
  EXPECT_FLOAT_EQ(r.m_fThisMonthPayPel5, 20.05f);
  EXPECT_FLOAT_EQ(r.m_fLastMonthPayPel4, 10.0f);
  EXPECT_EQ(r.m_iLastMonthPayerPel4, 1);
  EXPECT_FLOAT_EQ(r.m_fLastMonthPayPel5, 0.0f);
  // The cumulative counts come from the data file.
  EXPECT_EQ(r.m_iTotalPayNumPel4, 7);
  EXPECT_EQ(r.m_iTotalPayNumPel5, 9);
  EXPECT_EQ(r.m_strUpToTime, L"2016-08-10 00:00:05");
  // No custom range: all four range fields stay 0.
  EXPECT_EQ(r.m_fRangePayPel4, 0.0f);
  EXPECT_EQ(r.m_iRangePayerPel5, 0);

  auto range = overviewRequest();
  range.m_strBeginDate = L"2016-08-09";
  range.m_strEndDate = L"2016-08-20";
  auto rr = c.call<KX_OverviewPay_Reply>(15, range);
  EXPECT_FLOAT_EQ(rr.m_fRangePayPel4, 8.0f);
  EXPECT_EQ(rr.m_iRangePayerPel4, 2);
  EXPECT_FLOAT_EQ(rr.m_fRangePayPel5, 20.05f);
  EXPECT_EQ(rr.m_iRangePayerPel5, 1);

  // A custom start before last month widens the read to its table.
  range.m_strBeginDate = L"2016-06-01";
  auto wide = c.call<KX_OverviewPay_Reply>(15, range);
  EXPECT_NE(wide.m_Error.find(L"user_log_pay_2016_6"), String::npos) << zelk::toUtf8(wide.m_Error);

  // A custom end that is not a date costs only the four range figures.
  for (const wchar_t* end : {L"", L"2016-08-3x"}) {
    auto half = overviewRequest();
    half.m_strBeginDate = L"2016-08-09";
    half.m_strEndDate = end;
    auto hr = c.call<KX_OverviewPay_Reply>(15, half);
    const std::string why = zelk::toUtf8(hr.m_Error);
    EXPECT_NE(why.find("m_strEndDate"), std::string::npos) << why;
    EXPECT_NE(why.find("'" + zelk::toUtf8(end) + "'"), std::string::npos) << why;
    EXPECT_FLOAT_EQ(hr.m_fTodayPayPel5, 20.05f);
    EXPECT_FLOAT_EQ(hr.m_fThisMonthPayPel4, 10.0f);
    EXPECT_EQ(hr.m_iLastMonthPayerPel4, 1);
    EXPECT_EQ(hr.m_iTotalPayNumPel5, 9);
    EXPECT_EQ(hr.m_fRangePayPel4, 0.0f);
    EXPECT_EQ(hr.m_iRangePayerPel4, 0);
    EXPECT_EQ(hr.m_fRangePayPel5, 0.0f);
    EXPECT_EQ(hr.m_iRangePayerPel5, 0);
  }

  auto bad = overviewRequest();
  bad.m_strToday = L"today";
  EXPECT_NE(c.call<KX_OverviewPay_Reply>(15, bad).m_Error.find(L"m_strToday"), String::npos);
  EXPECT_TRUE(server.waitForLog("[Read_OverviewPayPel4Pel5]"));
}

// A POSIX TZ under which the local time is now 00:00:05: the server then
// starts inside the nightly window and counts at its first tick.
std::string timeZoneJustAfterMidnight() {
  // The modulo keeps the offset between 0 and 86399. At 10:00:05 UTC it is 36000, which gives
  // KVX10:00:00 and a local time of 00:00:05. A positive offset in a POSIX TZ means west, so it is
  // subtracted from UTC.
  long offset = (static_cast<long>(std::time(nullptr)) - 5) % 86400;  // seconds west of UTC
  char tz[32];
  snprintf(tz, sizeof tz, "KVX%02ld:%02ld:%02ld", offset / 3600, offset / 60 % 60, offset % 60);
  return tz;
}

TEST_F(OverviewPay, TheNightlyCountReadsEveryPayTableAndSavesTheDataFile) {
  m_tz.set(timeZoneJustAfterMidnight().c_str());
  kxtest::ServerProcess server;
  const std::string db = server.path("statistics.db");
  kxtest::createAllPayTables(db);
  kxtest::insertPay(db, {
      {"user_log_pay_2015_11", "2015-11-20 10:00:00", "Finish", "u5", "pelvaro"},
      {"user_log_pay_2016_8", "2016-08-01 10:00:00", "Finish", "u1", "pelvaro"},        // generation 5: "pelvaro" is enough
      {"user_log_pay_2016_8", "2016-08-02 10:00:00", "Finish", "u1", "pelvaro-x"},
      {"user_log_pay_2016_8", "2016-08-03 10:00:00", "Finish", "u2", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-04 10:00:00", "Finish", "u3", ""},               // no channel: generation 4
      {"user_log_pay_2016_8", "2016-08-05 10:00:00", "Finish_Ali", "u4", "dangbei"},    // only state Finish
      {"user_log_pay_2016_8", "2013-12-31 10:00:00", "Finish", "u8", "dangbei"},        // before 2014
      // Numeric ids are distinct as texts: "07" is not "7", " 7" is (trimmed); long ones too.
      {"user_log_pay_2016_8", "2016-08-06 10:00:00", "Finish", "7", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 11:00:00", "Finish", "07", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 12:00:00", "Finish", " 7", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 13:00:00", "Finish", "0", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 14:00:00", "Finish", "123456789012345678901", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 15:00:00", "Finish", "123456789012345678901", "dangbei"},
      {"user_log_pay_2016_8", "2016-08-06 16:00:00", "Finish", "7", "pelvaro-x"},          // the other generation's set
  });
  server.writeFile("AsyData.xml",
                   "<AsyData><Other keep=\"yes\"/><OverviewPay m_iTotalPayNumPel2=\"11\" m_iTotalPayNumPel3=\"12\" "
                   "m_iTotalPayNumPel4=\"0\" m_iTotalPayNumPel5=\"0\" m_strUpToTime=\"\"/></AsyData>");
  server.start();
  ASSERT_TRUE(server.waitForLog("异步支付概况"));
  ASSERT_TRUE(server.waitForLog("SaveAsyDataToXml szfile"));
  kx::KorvexClient c;
  server.connect(c);
  auto r = c.call<KX_OverviewPay_Reply>(15, overviewRequest());
  EXPECT_EQ(r.m_iTotalPayNumPel4, 6);  // u2, u3, 7, 07, 0, the long id
  EXPECT_EQ(r.m_iTotalPayNumPel5, 3);  // u1, u5, 7
  const std::string saved = server.readFile("AsyData.xml");
  for (const char* part : {"m_iTotalPayNumPel2=\"11\"", "m_iTotalPayNumPel3=\"12\"", "m_iTotalPayNumPel4=\"6\"",
                           "m_iTotalPayNumPel5=\"3\"", "keep=\"yes\""})
    EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
  EXPECT_EQ(saved.find("m_strUpToTime=\"\""), std::string::npos) << saved;
  server.stop();
  m_tz.set("Asia/Shanghai");
}

TEST_F(OverviewPay, AFailingNightlyCountLogsOnceAndKeepsTheFile) {
  m_tz.set(timeZoneJustAfterMidnight().c_str());
  kxtest::ServerProcess server;
  // The overview's two tables exist, most months the count reads do not.
  kxtest::createPayTables(server.path("statistics.db"), {"user_log_pay_2016_7", "user_log_pay_2016_8"});
  const std::string before =
      "<AsyData><OverviewPay m_iTotalPayNumPel2=\"1\" m_iTotalPayNumPel3=\"2\" m_iTotalPayNumPel4=\"3\" "
      "m_iTotalPayNumPel5=\"4\" m_strUpToTime=\"x\"/></AsyData>";
  server.writeFile("AsyData.xml", before);
  server.start();
  ASSERT_TRUE(server.waitForLog("Read_AsyOverviewPay Fail !!"));
  kx::KorvexClient c;
  server.connect(c);
  EXPECT_EQ(c.call<KX_OverviewPay_Reply>(15, overviewRequest()).m_iTotalPayNumPel5, 4);
  const std::string log = server.settledLog();
  size_t first = log.find("Read_AsyOverviewPay Fail !!");
  EXPECT_EQ(log.find("Read_AsyOverviewPay Fail !!", first + 1), std::string::npos);
  EXPECT_EQ(server.readFile("AsyData.xml"), before);
  server.stop();
  m_tz.set("Asia/Shanghai");
}

}  // namespace
