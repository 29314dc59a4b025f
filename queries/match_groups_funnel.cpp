// Match game MOVRA: distinct users per player group and day (type 19), the
// participants of the event's first three weeks (type 20), and the entry
// funnel per day (type 21).
#include <algorithm>
#include <array>
#include <unordered_map>

#include "db/korvex_query_from_db.h"
#include "db/query/query_days.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

// Turns match log rows into distinct-user and event counts. The group and funnel queries run
// through kx::DayLoop: prepare builds a day's SELECT, onRow gathers rows into local accumulators,
// and finishDay appends one entry to each reply vector and resets the accumulators. Entries at one
// index of the reply vectors therefore belong to the same day. The overview query works on fixed
// weeks instead of request days, with one QueryBuilder and a fresh user list per week.
constexpr kx::QueryName kGroup{L"Read_MOVRA_Group", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kOverview{L"Read_MOVRA_Overview", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kEnter{L"Read_MOVRA_Enter", kx::ErrorLine::Bracketed};

// The PlayerLevel values, in reply order.
constexpr std::array<const wchar_t*, 6> kGroups = {L"新秀组", L"入门组", L"进阶组", L"专业组", L"大师组", L"传奇组"};

// 7 * 86400 seconds: added to the first week's start, 2016-08-01, it gives 08-08, then 08-15.
constexpr int64_t kWeek = 604800;
constexpr int kWeeks = 3;
constexpr int kSuccessThreshold = 10;

}  // namespace

void Korvex_QueryFromDB::Read_MOVRA_Group(const kx::QueryContext&, KX_MOVRA_Group_Request request,
                                          KX_MOVRA_Group_Reply& reply, String& error) {
  std::array<std::vector<String>, kGroups.size()> members;
  // Kept in the order of kGroups: index g picks the group's name, its user list and its reply
  // vector, so moving an entry in one array alone would send counts to another group.
  std::array<std::vector<int32_t>*, kGroups.size()> counts = {&reply.m_vecRookie, &reply.m_vecEntry,
                                                              &reply.m_vecAdvanced, &reply.m_vecProfessional,
                                                              &reply.m_vecMaster, &reply.m_vecLegend};
  kx::DayLoop days(*this, kGroup, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    q.select(L"EventValue,UserId,EventTime")
        .where(L"EventType = 'Match' AND EventName = 'PlayerLevel'")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        .orderBy(L" order by EventTime DESC, UserId, EventValue");
  };
  auto onRow = [&](const kx::Row& row) {
    const String value = row.trimmed(L"EventValue");
    // The whole trimmed text must equal a group name; a row with another value adds no one. A user
    // whose level changed during the day has rows in two groups and is counted in both.
    for (size_t g = 0; g < kGroups.size(); ++g) {
      if (value == kGroups[g]) {
        members[g].push_back(row.trimmed(L"UserId"));
        break;
      }
    }
  };
  auto finishDay = [&](const kx::Day& day) {
    std::array<int, kGroups.size()> n{};
    for (size_t g = 0; g < kGroups.size(); ++g) {
      // Rows U1, U1, U2 count as 2. The list is cleared after counting so that the next day starts
      // empty.
      n[g] = kx::distinctCount(members[g]);
      counts[g]->push_back(n[g]);
      members[g].clear();
    }
    reply.m_vecDate.push_back(day.date);
    zelk::Log::message(L"第%d条,日期:%s,新秀组:%d,业余组:%d,进阶组:%d,专业组:%d,大师组:%d,传奇组:%d \n", day.number,
                       day.date, n[0], n[1], n[2], n[3], n[4], n[5]);
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}

void Korvex_QueryFromDB::Read_MOVRA_Overview(const kx::QueryContext&, KX_MOVRA_Overview_Reply& reply, String& error) {
  // The connection is checked once for all weeks, and the builders below are given the
  // ConnectionChecked tag. When the check fails the reply gets no weeks.
  if (!checkConnection(error)) return;
  zelk::Time week;
  week.convertFromString(L"2016-8-1 0:0:0");
  // The event's first weeks are read from the older match table alone.
  for (int k = 1; k <= kWeeks; ++k, week = week + kWeek) {
    std::vector<String> users;
    kx::QueryBuilder q(*this, kOverview, error, m_logTables, kx::QueryBuilder::ConnectionChecked{});
    q.select(L"UserId")
        .where(L"EventType = 'Match'")
        .from(L"user_log_match")
        .cond({L" AND EventTime >= ? AND EventTime < ?", {week, week + kWeek}});
    // The second callback adds the week's count. A failed read ends the loop, and the counts of
    // the weeks before it stay in the reply.
    const bool read = q.run([&](const kx::Row& row) { users.push_back(row.trimmed(L"UserId")); },
                            [&] {
                              const int n = kx::distinctCount(users);
                              reply.m_vecWeekUsers.push_back(n);
                              zelk::Log::message(L"第%d周,参与用户:%d, \n", k, n);
                            });
    if (!read) return;
  }
}

void Korvex_QueryFromDB::Read_MOVRA_Enter(const kx::QueryContext&, KX_MOVRA_Enter_Request request,
                                          KX_MOVRA_Enter_Reply& reply, String& error) {
  // What one user did in the day; every user with a row is a participant.
  struct UserDay {
    int matches = 0, successes = 0;
    bool training = false, family = false;
  };
  std::unordered_map<String, UserDay> users;
  int matches = 0;
  long long bestStreak = 0;
  bool anyStreak = false;
  String user, name, value;  // reused for every row

  kx::DayLoop days(*this, kEnter, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    q.select(L"EventName,EventValue,UserId,EventTime")
        .where(L"EventType = 'Match'")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        .orderBy(L" order by EventTime DESC, UserId, EventName, EventValue");
  };
  auto onRow = [&](const kx::Row& row) {
    row.trimmedInto(L"UserId", user);
    row.trimmedInto(L"EventName", name);
    // The entry is made before the event name is looked at, so a user with only other events still
    // counts as a participant. An existing entry is kept, so one user's rows add up.
    UserDay& u = users.try_emplace(user).first->second;
    if (name == L"StartMatch") {
      ++matches;
      ++u.matches;
    } else if (name == L"MatchSuccess") {
      ++u.successes;
    } else if (name == L"MatchState") {
      row.trimmedInto(L"EventValue", value);
      if (value == L"自由训练") u.training = true;
      else if (value == L"最强家族") u.family = true;
    } else if (name == L"WinStreak") {
      const long long v = row.number(L"EventValue");
      // The day's first value is taken as it is and later ones are compared with it, so the result
      // is a value some row held: -2 then -5 gives -2, not the initial 0.
      bestStreak = anyStreak ? std::max(bestStreak, v) : v;
      anyStreak = true;
    }
  };
  auto finishDay = [&](const kx::Day& day) {
    int busiest = 0, success10 = 0, nTraining = 0, nFamily = 0, nMatchers = 0, nSuccess = 0;
    for (const auto& [id, u] : users) {
      busiest = std::max(busiest, u.matches);
      // The comparisons and flags add 0 or 1 per user. Users with 12, 10 and 0 successes give
      // success10 = 2, the threshold being inclusive, and nSuccess = 2.
      success10 += u.successes >= kSuccessThreshold;
      nTraining += u.training;
      nFamily += u.family;
      nMatchers += u.matches > 0;
      nSuccess += u.successes > 0;
    }
    const int nParticipants = static_cast<int>(users.size());
    reply.m_vecDate.push_back(day.date);
    reply.m_vecParticipants.push_back(nParticipants);
    reply.m_vecMatches.push_back(matches);
    reply.m_vecMaxUserMatches.push_back(busiest);
    reply.m_vecMaxWinStreak.push_back(static_cast<int32_t>(bestStreak));
    reply.m_vecSuccess10.push_back(success10);
    reply.m_vecFromTraining.push_back(nTraining);
    reply.m_vecFromLobby.push_back(nFamily);
    reply.m_vecMatchUsers.push_back(nMatchers);
    reply.m_vecSuccessUsers.push_back(nSuccess);
    zelk::Log::message(L"第%d条,日期:%s,参与用户:%d,匹配次数:%d,\n 担任最高匹配次数:%d,最高连胜:%d,匹配成功10场以上人数:%d,\n "
                       L"来自自由训练人数:%d,来自大厅人数:%d,匹配人数:%d,匹配成功人数:%d \n",
                       day.number, day.date, nParticipants, matches, busiest, bestStreak, success10, nTraining,
                       nFamily, nMatchers, nSuccess);
    users.clear();
    matches = 0;
    bestStreak = 0;
    anyStreak = false;
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}
