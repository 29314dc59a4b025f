// Three small lobby operations: the phone binding and unbinding log
// (type 32), the server monitor table (type 34), and the device rows
// inserted for a list of MAC addresses (type 7).
#include "db/korvex_query_from_db.h"
#include "db/query/query_builder.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

constexpr kx::QueryName kBindPhone{L"Read_BindPhoneInfo", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kServerInfo{L"Read_ServerSystemInfo", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kInsertMac{L"InsertMac", kx::ErrorLine::Bracketed};
constexpr int64_t kDay = 86400;

// What a bind type selects: its event and the column that names the user.
struct BindKind {
  const wchar_t* eventName;   // nullptr: binding and unbinding alike
  const wchar_t* userColumn;  // nullptr: no user condition, no user list
};
BindKind bindKind(int32_t bindType) {
  if (bindType == 1) return {L"Bind Phone", L"UserId"};
  // Support unbinds on the user's behalf: the user is in EventValue.
  if (bindType == 2) return {L"Unbind Phone", L"EventValue"};
  return {nullptr, nullptr};
}

}  // namespace

bool Korvex_QueryFromDB::Read_BindPhoneInfo(const kx::QueryContext&, KX_BindPhoneInfo_Request request,
                                            KX_BindPhoneInfo_Reply& reply, String& error) {
  const BindKind kind = bindKind(request.m_iBindType);
  kx::QueryBuilder query(*this, kBindPhone, error, m_logTables);
  query.select(L"*").logEachSelect().orderBy(L" order by ID DESC, EventTime DESC");
  query.prepare([&](kx::QueryBuilder& q) {
    m_logTables.clear();
    // Without both days no range bounds the tables: such a request is refused.
    if (request.m_strStartDate.empty() || request.m_strEndDate.empty())
      ZELK_THROW("Korvex_QueryFromDB", String(L"m_strStartDate and m_strEndDate are both required"));
    const int64_t start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
    const int64_t lastDay = kx::requestInstant(L"m_strEndDate", request.m_strEndDate, L"00:00:00");
    // Up to the midnight after the last day; after 9999-12-31 the calendar's last instant.
    const int64_t upTo = kx::withinCalendar(lastDay + kDay);
    q.cond({L" WHERE EventTime >= ? AND EventTime <= ?", {zelk::Time(start), zelk::Time(upTo)}});
    if (kind.userColumn) q.andEquals(kind.userColumn, request.m_strUserId);
    if (kind.eventName) q.cond({zelk::wformat(L" AND EventName = '%s'", kind.eventName)});
    q.andEquals(L"Phone", request.m_strPhone);
    const int64_t end = lastDay + kDay - 1;
    q.tablesFor(kx::kLobbyLog, start, end);
    zelk::Log::message(L"%d", kx::tableCase(kx::kLobbyLog, start, end));
  });

  auto onRow = [&](const kx::Row& row) {
    reply.m_vecEventTime.push_back(row.trimmed(L"EventTime"));
    if (kind.userColumn) reply.m_vecUserId.push_back(row.trimmed(kind.userColumn));
    reply.m_vecChannel.push_back(row.trimmed(L"Channel"));
    reply.m_vecPhone.push_back(row.trimmed(L"Phone"));
    reply.m_vecEventDescribe.push_back(row.trimmed(L"EventDescribe"));
  };
  return query.run(onRow);
}

bool Korvex_QueryFromDB::Read_ServerSystemInfo(const kx::QueryContext&, KX_ServerSystemInfo_Request,
                                               KX_ServerSystemInfo_Reply& reply, String& error) {
  kx::QueryBuilder query(*this, kServerInfo, error);
  // Ordered by server name as the monitor lists them; the other columns
  // make the order definite between servers of one name.
  query.statement(
      L"SELECT ServerName,ServerNameCn ,SystemInfo,CreateTime FROM System_Info_Log WHERE ServerName <> 'System' "
      L"ORDER BY ServerName, CreateTime, ServerNameCn, SystemInfo");
  return query.run([&](const kx::Row& row) {
    cSystemInfo info;
    info.m_strServerName = row.trimmed(L"ServerName");
    info.m_strServerNameCn = row.trimmed(L"ServerNameCn");
    info.m_strSystemInfo = row.trimmed(L"SystemInfo");
    info.m_strCreateTime = row.trimmed(L"CreateTime");
    reply.m_vecSystemInfo.push_back(std::move(info));
  });
}

bool Korvex_QueryFromDB::InsertMac(const kx::QueryContext&, KX_InsertMac_Request request, String& error) {
  // One statement per address, no transaction: the first failure stops the
  // loop and the rows inserted before it stay. The address is bound, so any
  // text is stored as it is.
  auto build = [&] {
    std::vector<kx::Statement> statements;
    for (const String& mac : request.m_vecMac)
      statements.push_back({L"INSERT INTO xAccount_tab (Eth0Mac, WifiMac, DeviceID, activeTime, activeDays, saving) "
                            L"VALUES ('0000000000000000', ?, 'XXXXXXXXXXXXXXXX', ?, 0, 0)",
                            {String(mac + L"0000"), zelk::Time(zelk::time(nullptr))}});
    return statements;
  };
  return kx::runQuery(*this, kInsertMac, error, build, [](const kx::Row&) {}, [] {});
}
