// Payment overview (type 15): paid amount and distinct payers of today,
// yesterday, this month, last month and an optional custom range, for the
// two product generations told apart by channel; plus the nightly count of
// cumulative payers, kept in AsyData.xml.
#include <array>
#include <optional>

#include "datafiles/asy_data.h"
#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "db/query/query_helpers.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kOverview{L"Read_OverviewPayPel4Pel5", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kNightly{L"Read_AsyOverviewPay", kx::ErrorLine::Comma};
// Seconds, the unit in which the windows and payment times are held.
constexpr int64_t kDay = 86400;

// One window [start, end) with its sums and payers per generation (0: pel4, 1: pel5).
struct Window {
  // With both ends at 0 the window is empty, so one that is not filled in matches no payment.
  int64_t start = 0, end = 0;
  std::array<float, 2> amount{};
  std::array<std::vector<String>, 2> payers;
  // The end is excluded so that adjoining windows can share an instant: a payment at exactly
  // 00:00:00 today fails yesterday's t < end and passes today's t >= start.
  bool contains(int64_t t) const { return t >= start && t < end; }
};

// kWindows stays last because its value, 5, sizes the windows array; a new window goes before it.
enum { kLastMonth, kThisMonth, kYesterday, kToday, kCustom, kWindows };

}  // namespace

// One query covers all five windows: prepare sets their limits and the span to read, onRow only
// collects payments, and finish sorts them into windows and fills the reply. The custom dates are
// the only ones whose failure is caught here; an exception from the other dates leaves the prepare
// step.
bool Korvex_QueryFromDB::Read_OverviewPayPel4Pel5(const kx::QueryContext&, KX_OverviewPay_Request request,
                                                  KX_OverviewPay_Reply& reply, String& error) {
  std::array<Window, kWindows> windows;
  struct Payment {
    int64_t time;
    int generation;
    float amount;
    String userId;
  };
  std::vector<Payment> payments;
  // A custom range that cannot be read costs only its own four figures: the
  // other windows are still counted and m_Error names the field.
  std::optional<String> customFailure;

  kx::QueryBuilder query(*this, kOverview, error, m_logTables);
  query.select(L"GoodsPrice,EventTime,Channel,UserId")
      .where(L"EventType = 'Pay' AND EventState = 'Finish'")
      .perTable()
      .prepare([&](kx::QueryBuilder& q) {
        // This member also serves the nightly count, so it is emptied before any date is read: a
        // date that throws then leaves no table list from an earlier query.
        m_logTables.clear();
        const int64_t today = kx::requestInstant(L"m_strToday", request.m_strToday, L"00:00:00");
        const int64_t monthStart = kx::requestInstant(L"m_strMonthStart", request.m_strMonthStart, L"00:00:00");
        const int64_t lastMonthStart = kx::requestDaysBefore(L"m_iLastMonthDays", monthStart, request.m_iLastMonthDays);
        // Equal ends make the custom window empty, so a request without a begin date gets zeros in
        // the range fields.
        int64_t customStart = today, customEnd = today;
        bool custom = !request.m_strBeginDate.empty();
        if (custom) {
          try {
            // The begin date waits in a local until the end date is read too. If the end date
            // throws, customStart is still today and the window stays empty.
            const int64_t begin = kx::requestInstant(L"m_strBeginDate", request.m_strBeginDate, L"00:00:00");
            customEnd = kx::requestInstant(L"m_strEndDate", request.m_strEndDate, L"23:59:59");
            customStart = begin;
          } catch (const zelk::Exception& e) {
            customFailure = e.message();
            customEnd = today;
            custom = false;
          }
        }
        windows[kLastMonth].start = lastMonthStart;
        windows[kLastMonth].end = monthStart;
        windows[kThisMonth].start = monthStart;
        // This month runs to the end of today and so overlaps the two day windows. On 1 March,
        // yesterday lies in last month's window instead.
        windows[kThisMonth].end = today + kDay;
        windows[kYesterday].start = today - kDay;
        windows[kYesterday].end = today;
        windows[kToday].start = today;
        windows[kToday].end = today + kDay;
        windows[kCustom].start = customStart;
        windows[kCustom].end = customEnd;

        // The custom range moves the lower limit only when it starts before last month. With last
        // month starting on 1 February, a range from 10 January makes the query read from 10
        // January, while one from 10 February changes nothing. Rows read in between that fit no
        // window are dropped by contains.
        const bool customFirst = custom && customStart < lastMonthStart;
        const int64_t start = customFirst ? customStart : lastMonthStart;
        const int64_t end = today + kDay - 1;
        q.tablesFor(kx::kPayLog, start, end)
            .cond({L" AND EventTime >= ? AND EventTime < ?", {zelk::Time(start), zelk::Time(end)}});
      });

  auto onRow = [&](const kx::Row& row) {
    const std::wstring_view channel = row.trimmedView(L"Channel");
    if (channel.empty()) return;  // the overview ignores payments without a channel
    zelk::Time t;
    if (!t.convertFromString(row.trimmedView(L"EventTime"))) return;
    const long long price = zelk::decimalRead(row.trimmedView(L"GoodsPrice"));
    // A channel containing "pelvaro-" anywhere is generation 1, any other is 0. The price is
    // turned into a float before the division to keep its fraction: 1999 gives 19.99, where
    // integer division would give 19.
    payments.push_back({t.seconds(), channel.find(L"pelvaro-") != std::wstring_view::npos ? 1 : 0,
                        static_cast<float>(price) / 100.0f, row.trimmed(L"UserId")});
  };

  auto finish = [&] {
    for (const Payment& p : payments) {
      // No break after a match, since windows overlap: a payment made today counts in today, in
      // this month and perhaps in the custom range.
      for (Window& w : windows) {
        if (!w.contains(p.time)) continue;
        w.amount[p.generation] += p.amount;
        w.payers[p.generation].push_back(p.userId);
      }
    }
    // Users are made distinct per window and generation. Someone who pays twice today is one payer
    // today, but someone who pays in both generations counts once in each.
    auto payers = [&](int window, int generation) { return kx::countDistinct(windows[window].payers[generation]); };
    reply.m_fTodayPayPel4 = windows[kToday].amount[0];
    reply.m_fYesterdayPayPel4 = windows[kYesterday].amount[0];
    reply.m_fThisMonthPayPel4 = windows[kThisMonth].amount[0];
    reply.m_fLastMonthPayPel4 = windows[kLastMonth].amount[0];
    reply.m_iTodayPayerPel4 = payers(kToday, 0);
    reply.m_iYesterdayPayerPel4 = payers(kYesterday, 0);
    reply.m_iThisMonthPayerPel4 = payers(kThisMonth, 0);
    reply.m_iLastMonthPayerPel4 = payers(kLastMonth, 0);
    reply.m_fTodayPayPel5 = windows[kToday].amount[1];
    reply.m_fYesterdayPayPel5 = windows[kYesterday].amount[1];
    reply.m_fThisMonthPayPel5 = windows[kThisMonth].amount[1];
    reply.m_fLastMonthPayPel5 = windows[kLastMonth].amount[1];
    reply.m_iTodayPayerPel5 = payers(kToday, 1);
    reply.m_iYesterdayPayerPel5 = payers(kYesterday, 1);
    reply.m_iThisMonthPayerPel5 = payers(kThisMonth, 1);
    reply.m_iLastMonthPayerPel5 = payers(kLastMonth, 1);
    pullCounts();  // the latest nightly count, whichever worker ran it
    // These totals are as old as m_strUpToTime, so they can lack payers that the windows above
    // already include.
    reply.m_iTotalPayNumPel4 = m_iTotalPayNumPel4;
    reply.m_iTotalPayNumPel5 = m_iTotalPayNumPel5;
    reply.m_strUpToTime = m_strUpToTime;
    reply.m_fRangePayPel4 = windows[kCustom].amount[0];
    reply.m_iRangePayerPel4 = payers(kCustom, 0);
    reply.m_fRangePayPel5 = windows[kCustom].amount[1];
    reply.m_iRangePayerPel5 = payers(kCustom, 1);
    zelk::Log::message(L"今日付费，昨日付费，本月付费，上月付费\npel4：%f, %f, %f, %f\npel5：%f, %f, %f, %f\n",
                       reply.m_fTodayPayPel4, reply.m_fYesterdayPayPel4, reply.m_fThisMonthPayPel4,
                       reply.m_fLastMonthPayPel4, reply.m_fTodayPayPel5, reply.m_fYesterdayPayPel5,
                       reply.m_fThisMonthPayPel5, reply.m_fLastMonthPayPel5);
    // The reply is complete by now; the text in error concerns the custom range alone.
    if (customFailure) {
      error = *customFailure;
      zelk::Log::warning(L"\t [Read_OverviewPayPel4Pel5] custom range not counted: %s", *customFailure);
    }
  };

  return query.run(onRow, finish);
}

// Recounts the pel4 and pel5 payers over all monthly tables and publishes them to the workers that
// share the counts. The pel2 and pel3 totals are not touched and go out as they were. Nothing is
// written to the data file here; SaveAsyDataToXml does that.
bool Korvex_QueryFromDB::Read_AsyOverviewPay() {
  zelk::Log::message(L"m_dbUrl = %s", m_dbUrl);
  String error;
  // Each table's rows go straight into the two id sets: the count reads
  // every finished payment ever made, which must not be held in memory.
  kx::DistinctTexts pel4, pel5;  // numeric ids held as numbers
  // Taken once, so that the last table, the time condition and the reported time all agree.
  const String upTo = zelk::Time(zelk::time(nullptr)).convertToString();
  zelk::Time end;
  end.convertFromString(upTo);
  kx::QueryBuilder query(*this, kNightly, error, m_logTables);
  query.select(L"UserId,Channel")
      .where(L"EventType='Pay' AND EventState='Finish'")
      .monthlyTables(L"user_log_pay", L"2015-11-01 00:00:00", upTo)
      .cond({L" AND EventTime > '2014-01-01 00:00:00' AND EventTime < ?", {end}})
      .perTable()
      .logTableCount();
  if (query.usable()) zelk::Log::message(L"size = %d", static_cast<int>(m_logTables.size()));
  auto onRow = [&](const kx::Row& row) {
    // A row without a channel lands in pel4 here, while the overview skips it.
    auto& ids = row.trimmedView(L"Channel").find(L"pelvaro") != std::wstring_view::npos ? pel5 : pel4;
    ids.add(row.trimmedView(L"UserId"));
  };
  auto finish = [&] {
    m_iTotalPayNumPel4 = static_cast<int32_t>(pel4.distinct());
    m_iTotalPayNumPel5 = static_cast<int32_t>(pel5.distinct());
    m_strUpToTime = upTo;
    // Done before publishing, so that other workers receive the normalised text.
    kx::normaliseDateTime(m_strUpToTime);
    publishCounts();
    zelk::Log::message(L"异步支付概况，pel4累计支付人数：%d,pel5累计支付人数:%d,,查询截至日期:%s", m_iTotalPayNumPel4,
                       m_iTotalPayNumPel5, m_strUpToTime);
  };
  return query.run(onRow, finish);
}

// On failure no member changes, and the constructor reacts to false by trying the count itself.
bool Korvex_QueryFromDB::ReadAsyDataFromXml() {
  AsyData data;
  if (!ReadAsyData(data)) return false;
  m_iTotalPayNumPel2 = data.totalPayNumPel2;
  m_iTotalPayNumPel3 = data.totalPayNumPel3;
  m_iTotalPayNumPel4 = data.totalPayNumPel4;
  m_iTotalPayNumPel5 = data.totalPayNumPel5;
  m_strUpToTime = data.upToTime;
  publishCounts();
  return true;
}

// Saves this object's own members without pulling the shared counts first. The values are
// positional and four are alike in type, so keep the order pel2 to pel5.
bool Korvex_QueryFromDB::SaveAsyDataToXml() {
  return SaveAsyData({m_iTotalPayNumPel2, m_iTotalPayNumPel3, m_iTotalPayNumPel4, m_iTotalPayNumPel5, m_strUpToTime});
}
