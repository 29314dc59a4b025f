// New and active accounts from the lobby log: registrations per day over a
// range (type 28), and for one day the distinct users with any lobby event
// but a guest login and the distinct devices with a guest login (type 35).
#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kNewAccounts{L"Read_NewAddAccount", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kActiveAccounts{L"Read_ActivateAccount", kx::ErrorLine::Bracketed};
constexpr int64_t kDay = 86400;

// The account filter: the request's channel, and the V8 lobby under product type 5.
kx::SqlFragment accountFilter(const String& channel, int32_t productType) {
  kx::SqlFragment f;
  if (!channel.empty()) f += kx::SqlFragment(L" AND Channel = ?", {channel});
  if (productType == 5) f += kx::SqlFragment(L" AND EventType = 'V8' ");
  return f;
}

// Tables and time condition of the lobby rows in [from, to), with the
// lobby rule's case and the two instants logged.
void lobbyRange(kx::QueryBuilder& q, int64_t from, int64_t to) {
  zelk::Log::message(L"strDateFrom = %s,\n strDateTo = %s,", zelk::Time(from).convertToString(),
                     zelk::Time(to).convertToString());
  q.tablesFor(kx::kLobbyLog, from, to);
  zelk::Log::message(L"%d", kx::tableCase(kx::kLobbyLog, from, to));
  q.cond({L" AND EventTime >= ? AND EventTime < ?", {zelk::Time(from), zelk::Time(to)}});
}

}  // namespace

bool Korvex_QueryFromDB::Read_NewAddAccount(const kx::QueryContext& ctx, KX_NewAddAccount_Request request,
                                            KX_NewAddAccount_Reply& reply, String& error) {
  std::vector<int64_t> registered;
  kx::InstantReader instants;
  String holder;
  int64_t end = 0;

  kx::QueryBuilder query(*this, kNewAccounts, error, m_logTables);
  query.select(L"EventTime").where(L"EventName = 'Register'").logEachSelect();
  query.prepare([&](kx::QueryBuilder& q) {
    m_logTables.clear();
    zelk::Log::message(L"m_strStartDate = %s", request.m_strStartDate);
    const int64_t start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
    end = kx::lastDayEnd(L"m_iDays", start, request.m_iDays);
    lobbyRange(q, start, end);
    q.cond(accountFilter(request.m_strChannel, ctx.productType));
  });

  auto onRow = [&](const kx::Row& row) {
    std::wstring_view text;
    int64_t t;
    if (row.trimmedView(L"EventTime", text, holder) && instants.read(text, t)) registered.push_back(t);
  };

  auto finish = [&] {
    // Day k (0 = the last day) counts [end - (k+1) days, end - k days); the
    // oldest day starts at its own midnight, where the statement starts.
    const size_t days = request.m_iDays > 0 ? static_cast<size_t>(request.m_iDays) : 0;
    std::vector<int32_t> count(days, 0);
    for (int64_t t : registered) {
      if (t >= end) continue;
      const uint64_t k = static_cast<uint64_t>(end - 1 - t) / kDay;
      if (k < days) ++count[k];
    }
    int64_t dayEnd = end;
    for (size_t k = 0; k < days; ++k, dayEnd -= kDay) {
      String date = zelk::Time(dayEnd).convertToString();
      kx::normaliseDate(date);
      reply.m_vecDate.push_back(date);
      reply.m_vecNewAdd.push_back(count[k]);
      reply.m_iTotalNewAdd += count[k];
      zelk::Log::message(L"第%d条,日期:%s,新增用户:%d, \n", static_cast<int>(k + 1), date, count[k]);
    }
  };

  return query.run(onRow, finish);
}

bool Korvex_QueryFromDB::Read_ActivateAccount(const kx::QueryContext& ctx, KX_ActivateAccount_Request request,
                                              KX_ActivateAccount_Reply& reply, String& error) {
  kx::QueryBuilder users(*this, kActiveAccounts, error, m_logTables);
  if (!users.usable()) return false;
  reply.m_strDate = request.m_strQueryDate;
  // Each count over the bare column, so that every backend compares the
  // values with the column's own collation (case-insensitively): a CASE
  // around the column would compare them exactly on SQLite.
  users.perTable()
      .select(L"count(DISTINCT UserId)")
      .where(L"EventName IS NOT NULL AND EventName <> 'Guest Login'")
      .prepare([&](kx::QueryBuilder& q) {
        m_logTables.clear();
        zelk::Log::message(L"m_strQueryDate = %s", request.m_strQueryDate);
        const int64_t start = kx::requestInstant(L"m_strQueryDate", request.m_strQueryDate, L"00:00:00");
        lobbyRange(q, start, start + kDay - 1);
        q.cond(accountFilter(request.m_strChannel, ctx.productType));
      });

  bool first = true;
  auto onRow = [&](const kx::Row& row) {
    if (!first) return;  // one day lies in one table: only the first row counts
    first = false;
    if (!row.isNull(L"INFOCOUNT")) reply.m_iActiveUser = static_cast<int32_t>(row.number(L"INFOCOUNT"));
    if (!row.isNull(L"GUESTCOUNT")) reply.m_iActiveGuest = static_cast<int32_t>(row.number(L"GUESTCOUNT"));
  };
  if (!users.usable()) return users.run(onRow);  // says why nothing runs

  // The same tables and conditions for the guests' devices.
  kx::QueryBuilder guests(users);
  guests.select(L"count(DISTINCT MacAddress)").where(L"EventName = 'Guest Login'");
  auto build = [&] {
    const std::vector<kx::Statement> u = users.statements(), g = guests.statements();
    if (u.empty()) ZELK_THROW("Korvex_QueryFromDB", String(L"no table for the date range"));
    // Both counts of a table in one row.
    kx::Statement both;
    for (size_t i = 0; i < u.size(); ++i) {
      if (i) both.sql += L" union all ";
      both.sql += L"SELECT (" + u[i].sql + L") AS INFOCOUNT, (" + g[i].sql + L") AS GUESTCOUNT";
      both.params.insert(both.params.end(), u[i].params.begin(), u[i].params.end());
      both.params.insert(both.params.end(), g[i].params.begin(), g[i].params.end());
    }
    return std::vector<kx::Statement>{both};
  };
  kx::QueryOptions options;
  options.skipConnectionCheck = true;
  return kx::runQuery(*this, kActiveAccounts, error, build, onRow, [] {}, options);
}
