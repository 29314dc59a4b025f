// Online counts from the lobby log's "Online" samples, whose EventValue is
// the number of users online at the sample's EventTime: per day (type 10)
// the average, the peak and their ratio; per hour of one day (type 11) the
// sample taken on the full hour.
#include <unordered_map>

#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kDays{L"Read_OnlineQuery_DaysOnline", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kHours{L"Read_OnlineQuery_Hours24Online", kx::ErrorLine::Bracketed};
constexpr int64_t kDay = 86400;
constexpr int64_t kHour = 3600;

// The online samples are told apart by product generation, not by channel.
kx::SqlFragment eventTypeCondition(int32_t productType) {
  if (productType == 1) return {L" AND EventType = 'v4'"};
  if (productType == 2) return {L" AND EventType = 'v5'"};
  return {};
}

struct Sample {
  int64_t time;
  bool parsed;  // a time that is not a date-time falls in no window
  int32_t value;
};

// Collects the row as a sample unless EventTime or EventValue is NULL.
void addSample(const kx::Row& row, kx::InstantReader& instants, std::vector<Sample>& samples) {
  if (row.isNull(L"EventTime") || row.isNull(L"EventValue")) return;
  int64_t t = 0;
  const bool parsed = instants.read(row.trimmed(L"EventTime"), t);
  samples.push_back({t, parsed, static_cast<int32_t>(row.number(L"EventValue"))});
}

// The SELECTs of the online samples of [start, end), by the lobby-table rule.
void onlineSamples(kx::QueryBuilder& q, int64_t start, int64_t end, int32_t productType) {
  q.tablesFor(kx::kLobbyLog, start, end)
      .cond({L" AND EventTime >= ? AND EventTime < ?", {zelk::Time(start), zelk::Time(end)}})
      .cond(eventTypeCondition(productType));
}

}  // namespace

bool Korvex_QueryFromDB::Read_OnlineQuery_DaysOnline(const kx::QueryContext& ctx,
                                                     KX_OnlineQuery_DaysOnline_Request request,
                                                     KX_OnlineQuery_DaysOnline_Reply& reply, String& error) {
  std::vector<Sample> samples;
  int64_t end = 0;

  kx::QueryBuilder query(*this, kDays, error, m_logTables);
  query.select(L"EventValue,EventTime").where(L"EventName = 'Online'").logEachSelect();
  query.prepare([&](kx::QueryBuilder& q) {
    m_logTables.clear();
    zelk::Log::message(L"m_strStartDate = %s", request.m_strStartDate);
    const int64_t start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
    end = kx::lastDayEnd(L"m_iDays", start, request.m_iDays);
    zelk::Log::message(L"strDateFrom = %s,\n strDateTo = %s,", zelk::Time(start).convertToString(),
                       zelk::Time(end).convertToString());
    zelk::Log::message(L"%d", kx::tableCase(kx::kLobbyLog, start, end));
    onlineSamples(q, start, end, ctx.productType);
  });

  kx::InstantReader instants;
  auto onRow = [&](const kx::Row& row) { addSample(row, instants, samples); };

  auto finish = [&] {
    // Day k (0 = the last day) is the window [end - (k+1) days, end - k days).
    const size_t days = request.m_iDays > 0 ? static_cast<size_t>(request.m_iDays) : 0;
    std::vector<long long> total(days, 0);
    std::vector<int32_t> count(days, 0), peak(days, 0);
    for (const Sample& s : samples) {
      if (!s.parsed || s.time >= end) continue;
      const uint64_t k = static_cast<uint64_t>(end - 1 - s.time) / kDay;
      if (k >= days) continue;
      if (count[k] == 0 || s.value > peak[k]) peak[k] = s.value;
      ++count[k];
      total[k] += s.value;
    }
    int64_t windowEnd = end;
    for (size_t k = 0; k < days; ++k) {
      String date = zelk::Time(windowEnd).convertToString();
      kx::normaliseDate(date);
      const int32_t average = count[k] ? static_cast<int32_t>(total[k] / count[k]) : 0;
      const float ratio = peak[k] ? static_cast<float>(average) / static_cast<float>(peak[k]) : 0.0f;
      reply.m_vecDate.push_back(date);
      reply.m_vecAvgOnline.push_back(average);
      reply.m_vecMaxOnline.push_back(peak[k]);
      reply.m_vecAvgMaxRatio.push_back(ratio);
      zelk::Log::message(L"iTotalEventValue = %d,iCount = %d,strMaxEventValue = %d", total[k], count[k], peak[k]);
      windowEnd -= kDay;
      zelk::Log::message(L"第%d条,日期:%s,平均在线人数:%d,最高在线人数:%d,在线平高比:%f \n", static_cast<int>(k + 1),
                         date, average, peak[k], static_cast<double>(ratio));
    }
  };

  return query.run(onRow, finish);
}

bool Korvex_QueryFromDB::Read_OnlineQuery_Hours24Online(const kx::QueryContext& ctx,
                                                        KX_OnlineQuery_Hours24Online_Request request,
                                                        KX_OnlineQuery_Hours24Online_Reply& reply, String& error) {
  std::unordered_map<int64_t, int32_t> onTheHour;
  int64_t start = 0;

  kx::QueryBuilder query(*this, kHours, error, m_logTables);
  // Several samples on one instant (one per generation when no product type
  // narrows them): the last one read wins, so the order is made definite.
  query.select(L"EventValue,EventTime,ID").where(L"EventName = 'Online'").orderBy(L" order by EventTime, ID");
  query.prepare([&](kx::QueryBuilder& q) {
    m_logTables.clear();
    start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
    onlineSamples(q, start, start + kDay - 1, ctx.productType);
  });

  std::vector<Sample> samples;
  kx::InstantReader instants;
  auto onRow = [&](const kx::Row& row) { addSample(row, instants, samples); };

  auto finish = [&] {
    for (const Sample& s : samples)
      if (s.parsed) onTheHour[s.time] = s.value;
    for (int h = 0; h < 24; ++h) {
      const int64_t at = start + h * kHour;
      auto found = onTheHour.find(at);
      const int32_t online = found == onTheHour.end() ? 0 : found->second;
      String hour = zelk::Time(at).convertToString();
      kx::normaliseDateTime(hour);
      reply.m_vecHour.push_back(hour);
      reply.m_vecOnline.push_back(online);
      zelk::Log::message(L"第%d条,日期:%s,在线人数:%d \n", h + 1, hour, online);
    }
  };

  return query.run(onRow, finish);
}
