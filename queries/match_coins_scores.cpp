// Match game MOVRA, per day: coins gained and spent (type 17), the shop
// figures that the game does not record (type 16), the highest score (type 18).
#include <algorithm>

#include "db/korvex_query_from_db.h"
#include "db/query/query_days.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kMatchCoin{L"Read_MOVRA_MatchCoin", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kPay{L"Read_MOVRA_Pay", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kCumulateScore{L"Read_MOVRA_CumulateScore", kx::ErrorLine::Bracketed};

String now() { return zelk::Time(zelk::time(nullptr)).convertToString(); }

}  // namespace

void Korvex_QueryFromDB::Read_MOVRA_MatchCoin(const kx::QueryContext&, KX_MOVRA_MatchCoin_Request request,
                                              KX_MOVRA_MatchCoin_Reply& reply, String& error) {
  long long gain = 0, cost = 0;
  std::vector<String> gainers;
  std::vector<long long> gains;

  kx::DayLoop days(*this, kMatchCoin, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    // UserKey: the id as the database folds it. Ids the column's collation
    // takes as equal (U7 and u7) come together in the ordering and share
    // the key, so one user's gains are one run and one user.
    q.select(L"EventName,EventValue,UserId,UPPER(UserId) AS UserKey")
        .where(L"EventType = 'Match' AND EventName in ('MatchCoinCost','MatchCoinAdd')")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        // equal user ids come together: the largest gain of one user is a run sum
        .orderBy(L" order by UserId DESC, EventName, EventValue");
    zelk::Log::warning(L"testTime1：%s", now());
  };
  auto onRow = [&](const kx::Row& row) {
    const String name = row.trimmed(L"EventName");
    const long long value = row.number(L"EventValue");
    if (name == L"MatchCoinAdd") {
      gain += value;
      gainers.push_back(row.trimmed(L"UserKey"));
      gains.push_back(value);
    } else if (name == L"MatchCoinCost") {
      cost += value;
    }
  };
  auto finishDay = [&](const kx::Day& day) {
    zelk::Log::warning(L"testTime2：%s", now());
    long long largest = 0, average = 0;
    if (!gainers.empty()) {
      long long run = 0;
      for (size_t i = 0; i < gainers.size(); ++i) {
        run = (i > 0 && gainers[i] == gainers[i - 1]) ? run + gains[i] : gains[i];
        largest = i == 0 ? run : std::max(largest, run);
      }
      average = gain / kx::distinctCount(gainers);
    }
    zelk::Log::warning(L"testTime3：%s", now());
    reply.m_vecDate.push_back(day.date);
    reply.m_vecCoinAdd.push_back(static_cast<int32_t>(gain));
    reply.m_vecCoinCost.push_back(static_cast<int32_t>(cost));
    reply.m_vecMaxUserAdd.push_back(static_cast<int32_t>(largest));
    reply.m_vecAvgUserAdd.push_back(static_cast<int32_t>(average));
    zelk::Log::message(L"第%d条,日期:%s,获取数量:%d,消耗数量:%d,\n 单人最高获取数量:%d,平均获取数量:%d \n", day.number,
                       day.date, gain, cost, largest, average);
    gain = cost = 0;
    gainers.clear();
    gains.clear();
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}

void Korvex_QueryFromDB::Read_MOVRA_Pay(const kx::QueryContext&, KX_MOVRA_Pay_Request request,
                                        KX_MOVRA_Pay_Reply& reply, String& error) {
  // The game does not log shop visits or payments: every day answers zeros.
  kx::DayLoop days(*this, kPay, error, m_logTables, request.m_strStartDate, request.m_iDays);
  for (const kx::Day& day : days.days()) {
    reply.m_vecDate.push_back(day.date);
    reply.m_vecToShop.push_back(0);
    reply.m_vecPayers.push_back(0);
    zelk::Log::message(L"第%d条,日期:%s,由活动跳转商城人数:%d,支付人数:%d \n", day.number, day.date, 0, 0);
  }
}

void Korvex_QueryFromDB::Read_MOVRA_CumulateScore(const kx::QueryContext&, KX_MOVRA_CumulateScore_Request request,
                                                  KX_MOVRA_CumulateScore_Reply& reply, String& error) {
  long long best = 0;
  kx::DayLoop days(*this, kCumulateScore, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    q.select(L"EventValue,EventTime")
        .where(L"EventType = 'Match' AND EventName = 'CurrentScore'")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        .orderBy(L" order by EventTime DESC, EventValue");
  };
  bool any = false;
  auto onRow = [&](const kx::Row& row) {
    const long long v = row.number(L"EventValue");
    best = any ? std::max(best, v) : v;
    any = true;
  };
  auto finishDay = [&](const kx::Day& day) {
    reply.m_vecDate.push_back(day.date);
    reply.m_vecMaxScore.push_back(static_cast<int32_t>(best));
    zelk::Log::message(L"第%d周,日期:%s,,最高积分:%d \n", day.number, day.date, best);
    best = 0;
    any = false;
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}
