// Consumption (type 3): the finished consumption events of the pay log in a
// date range, optionally of one user, newest first.
#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"

using zelk::String;

namespace {
constexpr kx::QueryName kQuery{L"Read_Payment_Consumption", kx::ErrorLine::Comma};
}  // namespace

bool Korvex_QueryFromDB::Read_Payment_Consumption(const kx::QueryContext& ctx, KX_Payment_Consumption_Request request,
                                                  KX_Payment_Consumption_Reply& reply, String& error) {
  int count = 0;
  kx::QueryBuilder query(*this, kQuery, error, m_logTables);
  query.select(L"EventTime,UserId,UserNick,EventDescribe,ChangeNum")
      .where(L"EventType = 'Cost' AND EventState = 'Finish'")
      .andEquals(L"UserId", request.m_strUserId)
      .range(kx::kPayLog, request.m_strStartDate, request.m_strEndDate, kx::Bounds::Exclusive)
      .andProduct(ctx)
      // EventTime first; the other columns only make the order of equal times fixed.
      .orderBy(L" order by EventTime DESC, UserId, UserNick, EventDescribe, ChangeNum");

  auto onRow = [&](const kx::Row& row) {
    row.addDateTime(L"EventTime", reply.m_vecEventTime);
    row.addRaw(L"UserId", reply.m_vecUserId);
    row.addTrimmed(L"UserNick", reply.m_vecUserNick);
    row.addTrimmed(L"EventDescribe", reply.m_vecEventDescribe);
    row.addTrimmed(L"ChangeNum", reply.m_vecChangeNum);
    ++count;
  };
  auto finish = [&] {
    reply.m_iTotalCount = count;
    zelk::Log::message(L"消耗行为 总条目:%d", reply.m_iTotalCount);
  };
  return query.run(onRow, finish);
}
