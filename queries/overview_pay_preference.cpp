// Payment preference (type 27): for twelve shop goods, how many finished
// payments bought each and for how much, in five overlapping periods around
// a reference day (the day, the day before, the 7 and the 30 days before,
// and an optional range).
#include <array>

#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kQuery{L"Read_OverviewPayPreference", kx::ErrorLine::Bracketed};
constexpr int64_t kDay = 86400;

// One goods pair of PayPreferenceCounts: its goods id and its two fields.
struct Pair {
  const wchar_t* goodsId;
  const wchar_t* timesName;
  const wchar_t* moneyName;
  int32_t PayPreferenceCounts::*times;
  int32_t PayPreferenceCounts::*money;
};

#define KX_PAIR(id, times, money) {L##id, L## #times, L## #money, &PayPreferenceCounts::times, &PayPreferenceCounts::money}
const std::array<Pair, 12> kPairs = {{
    KX_PAIR("507", _iBuy1000Give200Times, _iBuy1000Give200Money),
    KX_PAIR("505", _iBuy100Give5Times, _iBuy100Give5Money),
    KX_PAIR("501", _iBuy10Times, _iBuy10Money),
    KX_PAIR("502", _iBuy20Times, _iBuy20Money),
    KX_PAIR("504", _iBuy50Times, _iBuy50Money),
    KX_PAIR("506", _iGoods506Times, _iGoods506Money),
    KX_PAIR("612", _iGoods612Times, _iGoods612Money),
    KX_PAIR("613", _iGoods613Times, _iGoods613Money),
    KX_PAIR("614", _iBuyXiaomiRemoteTimes, _iBuyXiaomiRemoteMoney),
    KX_PAIR("615", _iBuyXiaomiBluetoothTimes, _iBuyXiaomiBluetoothMoney),
    KX_PAIR("630", _iBuyLetvCameraTimes, _iBuyLetvCameraMoney),
    KX_PAIR("631", _iBuyLetvRemoteTimes, _iBuyLetvRemoteMoney),
}};
#undef KX_PAIR

// The pairs of the day before that the log shows, in the log's order
// (indices into kPairs: pairs 1-5, 10, 9, 11, 12).
constexpr std::array<int, 9> kLoggedPairs = {0, 1, 2, 3, 4, 9, 8, 10, 11};

const Pair* pairOf(const String& goodsId) {
  for (const Pair& p : kPairs)
    if (goodsId == p.goodsId) return &p;
  return nullptr;
}

// A period [start, end) and the counts it fills.
struct Period {
  int64_t start, end;
  PayPreferenceCounts* counts;
};

struct Payment {
  String time;
  String goodsId;
  int32_t units;
};

}  // namespace

bool Korvex_QueryFromDB::Read_OverviewPayPreference(const kx::QueryContext&, KX_OverviewPayPreference_Request request,
                                                    KX_OverviewPayPreference_Reply& reply, String& error) {
  std::vector<Payment> payments;
  std::array<Period, 5> periods{};

  kx::QueryBuilder query(*this, kQuery, error, m_logTables);
  query.select(L"GoodsPrice,EventTime,GoodsId")
      .where(L"EventType = 'Pay' AND EventState = 'Finish'")
      .perTable()
      .prepare([&](kx::QueryBuilder& q) {
        const int64_t day = kx::requestInstant(L"m_strBaseDate", request.m_strBaseDate, L"00:00:00");
        // The month before a base day in January 1900 begins with the calendar.
        int64_t lower = kx::withinCalendar(day - 30 * kDay);
        const int64_t upper = day + kDay - 1;
        int64_t rangeStart = day, rangeEnd = day;
        if (!request.m_strStartDate.empty()) {
          rangeStart = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
          rangeEnd = kx::requestInstant(L"m_strEndDate", request.m_strEndDate, L"23:59:59");
          if (rangeStart < lower) lower = rangeStart;
        }
        periods = {{{day, day + kDay, &reply.m_OverviewPayPreToday},
                    {day - kDay, day, &reply.m_OverviewPayPreYesterday},
                    {day - 7 * kDay, day, &reply.m_OverviewPayPreWeek},
                    {day - 30 * kDay, day, &reply.m_OverviewPayPreMonth},
                    {rangeStart, rangeEnd, &reply.m_OverviewPayPreRange}}};
        q.tablesFor(kx::kPayLog, lower, upper)
            .cond({L" AND EventTime >= ? AND EventTime < ?", {zelk::Time(lower), zelk::Time(upper)}});
        if (request.m_strChannel.empty())
          q.cond({L" AND Channel like 'pelvaro-%'"});
        else
          q.andEquals(L"Channel", request.m_strChannel);
      });

  auto onRow = [&](const kx::Row& row) {
    String time, goodsId, price;
    if (!row.text(L"EventTime", time) || !row.text(L"GoodsId", goodsId) || !row.text(L"GoodsPrice", price)) return;
    payments.push_back({time.trim(), goodsId.trim(), static_cast<int32_t>(zelk::decimalRead(price.trim()) / 100)});
  };

  // Counting starts once every table was read: a failure in a later table
  // leaves every counter at 0.
  auto finish = [&] {
    zelk::Log::message(L"EventTimeVct.size() = %d", static_cast<int>(payments.size()));
    for (const Payment& p : payments) {
      zelk::Time t;
      if (!t.convertFromString(p.time)) continue;
      const Pair* pair = pairOf(p.goodsId);
      if (!pair) continue;
      for (const Period& period : periods) {
        if (t.seconds() < period.start || t.seconds() >= period.end) continue;
        period.counts->*pair->times += 1;
        period.counts->*pair->money += p.units;
      }
    }
    const PayPreferenceCounts& yesterday = reply.m_OverviewPayPreYesterday;
    for (int i : kLoggedPairs) {
      const Pair& p = kPairs[static_cast<size_t>(i)];
      zelk::Log::message(L"reply.m_OverviewPayPreYesterday.%s:%d,\n reply.m_OverviewPayPreYesterday.%s:%d\n",
                         p.timesName, yesterday.*p.times, p.moneyName, yesterday.*p.money);
    }
  };

  return query.run(onRow, finish);
}
