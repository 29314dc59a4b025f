// Match game MOVRA: every player's totals since the event began (type 22),
// the match servers' load per day (type 23) and the users left at each step
// from the match lobby to a settled match per day (type 24).
#include <algorithm>
#include <array>
#include <unordered_map>

#include "db/korvex_query_from_db.h"
#include "db/query/query_days.h"
#include "db/query/query_helpers.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace {

// Reduces match log rows to player totals, server loads and step counts. The player totals come
// from one query: its rows fold into a map keyed by user id, and finish writes the reply once,
// sorted by id; a result without rows makes the call fail. The other two go through kx::DayLoop,
// where onRow fills locals and finishDay appends the day's entry and resets them for the next day.
constexpr kx::QueryName kStatistical{L"Read_MOVRA_Statistical", kx::ErrorLine::Comma};
constexpr kx::QueryName kServerStress{L"Read_MOVRA_ServerStress", kx::ErrorLine::Bracketed};
constexpr kx::QueryName kUserLoss{L"Read_MOVRA_UserLoss", kx::ErrorLine::Bracketed};

const wchar_t* const kNoRows = L"数据表中没有期待查询的数据";

String now() { return zelk::Time(zelk::time(nullptr)).convertToString(); }

// One load figure of the match servers over a day.
struct Samples {
  long long sum = 0, count = 0, largest = 0;
  void add(long long v) {
    sum += v;
    ++count;
    if (v >= largest) largest = v;
  }
  // Whole-number division drops the fraction: samples 10 and 15 give 25 / 2 = 12. Without samples
  // the answer is 0, which also avoids dividing by zero.
  long long average() const { return count ? sum / count : 0; }
};

}  // namespace

bool Korvex_QueryFromDB::Read_MOVRA_Statistical(const kx::QueryContext&, KX_Statistical_Request request,
                                                KX_MOVRA_Statistical_Reply& reply, String& error) {
  // One player's totals, gathered in result order.
  struct Totals {
    bool listed = false;  // some row carries this id (a NULL id reads as the empty one)
    String nick;
    String score;
    long long scoreValue = 0;
    long long coins = 0, success = 0;
  };
  std::unordered_map<String, Totals, kx::TextHash, std::equal_to<>> players;
  bool anyRow = false;

  kx::QueryBuilder query(*this, kStatistical, error, m_logTables);
  query.select(L"UserId,UserNick,EventName,EventValue,EventTime")
      .where(L"EventType = 'Match'")
      .prepare([&](kx::QueryBuilder& q) {
        // The request's days only choose the tables; the rows are all those since the event began.
        const int64_t start = kx::requestInstant(L"m_strStartDate", request.m_strStartDate, L"00:00:00");
        const int64_t end = kx::requestInstant(L"m_strEndDate", request.m_strEndDate, L"23:59:59");
        zelk::Time eventStart;
        eventStart.convertFromString(L"2016-08-01 00:00:00");
        q.tablesFor(kx::kMatchLog, start, end).cond({L" AND EventTime > ?", {eventStart}});
      })
      // The latest row with a nickname gives the player's nickname.
      .orderBy(L" order by EventTime, UserId, UserNick, EventName, EventValue");

  // Every column is read as a view of the row; a player's texts are copied
  // into storage the player keeps, the id once.
  auto onRow = [&](const kx::Row& row) {
    anyRow = true;
    const std::wstring_view user = row.trimmedView(L"UserId");
    auto found = players.find(user);
    if (found == players.end()) found = players.emplace(String(user), Totals{}).first;
    Totals& p = found->second;
    if (!row.isNull(L"UserId")) p.listed = true;
    if (!row.isNull(L"UserNick")) p.nick.assign(row.trimmedView(L"UserNick"));
    const std::wstring_view name = row.trimmedView(L"EventName");
    if (name == L"MatchSuccess") {
      p.success += row.number(L"EventValue");
    } else if (name == L"MatchCoinAdd") {
      p.coins += row.number(L"EventValue");
    } else if (name == L"CurrentScore") {
      const std::wstring_view value = row.trimmedView(L"EventValue");
      const long long v = zelk::decimalRead(value);
      if (v > p.scoreValue) {
        p.scoreValue = v;
        p.score.assign(value);
      }
    }
  };
  auto finish = [&] {
    if (!anyRow) return;
    std::vector<std::pair<const String, Totals>*> listed;
    listed.reserve(players.size());
    for (auto& entry : players)
      if (entry.second.listed) listed.push_back(&entry);
    std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (auto* entry : listed) {
      const Totals& p = entry->second;
      reply.m_vecUser.push_back(entry->first);
      reply.m_vecNick.push_back(p.nick);
      reply.m_vecScore.push_back(p.score);
      reply.m_vecCoin.push_back(zelk::wformat(L"%d", static_cast<int32_t>(p.coins)));
      reply.m_vecSuccess.push_back(zelk::wformat(L"%d", static_cast<int32_t>(p.success)));
    }
    zelk::Log::message(L"Statistical，用户数:%d,", static_cast<int>(reply.m_vecUser.size()));
  };
  if (!query.run(onRow, finish)) return false;
  if (!anyRow) {
    error = kNoRows;
    return false;
  }
  return true;
}

void Korvex_QueryFromDB::Read_MOVRA_ServerStress(const kx::QueryContext&, KX_MOVRA_ServerStress_Request request,
                                                 KX_MOVRA_ServerStress_Reply& reply, String& error) {
  Samples players, games;
  kx::DayLoop days(*this, kServerStress, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    q.select(L"EventName,EventValue,EventTime")
        .where(L"EventType = 'Match' AND EventName in ('PlayerNum','GameNum')")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        .orderBy(L" order by EventTime DESC, EventName, EventValue");
    zelk::Log::warning(L"testTime1：%s", now());
  };
  auto onRow = [&](const kx::Row& row) {
    const String name = row.trimmed(L"EventName");
    if (name == L"PlayerNum") players.add(row.number(L"EventValue"));
    else if (name == L"GameNum") games.add(row.number(L"EventValue"));
  };
  auto finishDay = [&](const kx::Day& day) {
    reply.m_vecDate.push_back(day.date);
    reply.m_vecAvgPlayers.push_back(static_cast<int32_t>(players.average()));
    reply.m_vecMaxPlayers.push_back(static_cast<int32_t>(players.largest));
    reply.m_vecAvgGames.push_back(static_cast<int32_t>(games.average()));
    reply.m_vecMaxGames.push_back(static_cast<int32_t>(games.largest));
    zelk::Log::message(L"第%d条,日期:%s,比赛服同时在线人数:%d,比赛服同时在线最大人数:%d,\n 同时比赛的场次:%d,同时比赛场次最大值:%d \n",
                       day.number, day.date, players.average(), players.largest, games.average(), games.largest);
    // Both figures go back to zero, or the next day's average would include this day's samples.
    players = games = Samples{};
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}

void Korvex_QueryFromDB::Read_MOVRA_UserLoss(const kx::QueryContext&, KX_MOVRA_UserLoss_Request request,
                                             KX_MOVRA_UserLoss_Reply& reply, String& error) {
  // The steps from the match lobby to a settled match, in reply order.
  static const std::array<const wchar_t*, 4> kSteps = {L"EnterLobby", L"MakeTeam", L"GameStart", L"GameResult"};
  // users[s] belongs to kSteps[s]. Steps are counted independently: a user with a GameStart row
  // but no MakeTeam row still counts in m_vecGameStart.
  std::array<std::vector<String>, kSteps.size()> users;
  bool ran = false;
  kx::DayLoop days(*this, kUserLoss, error, m_logTables, request.m_strStartDate, request.m_iDays);
  auto prepare = [&](kx::QueryBuilder& q, const kx::Day& day) {
    q.select(L"EventName,UserId,EventTime")
        .where(L"EventType = 'Match' AND EventName in ('EnterLobby','MakeTeam','GameStart','GameResult')")
        .cond(kx::dayWindow(day))
        .andEquals(L"Channel", request.m_strChannel)
        .orderBy(L" order by EventTime DESC, EventName, UserId");
    zelk::Log::warning(L"testTime1：%s", now());
    ran = false;
  };
  // Logs the time once per day, when the first row arrives. On a day without rows the call in
  // finishDay logs it instead; prepare clears ran for the next day.
  auto afterStatement = [&] {
    if (!ran) zelk::Log::warning(L"testTime2：%s", now());
    ran = true;
  };
  auto onRow = [&](const kx::Row& row) {
    afterStatement();
    const String name = row.trimmed(L"EventName");
    for (size_t s = 0; s < kSteps.size(); ++s) {
      if (name == kSteps[s]) {
        users[s].push_back(row.trimmed(L"UserId"));
        break;
      }
    }
  };
  auto finishDay = [&](const kx::Day& day) {
    afterStatement();
    std::array<int, kSteps.size()> n{};
    for (size_t s = 0; s < kSteps.size(); ++s) {
      // A user who entered the lobby five times in the day counts once.
      n[s] = kx::distinctCount(users[s]);
      users[s].clear();
    }
    reply.m_vecDate.push_back(day.date);
    reply.m_vecEnterLobby.push_back(n[0]);
    reply.m_vecMakeTeam.push_back(n[1]);
    reply.m_vecGameStart.push_back(n[2]);
    reply.m_vecGameResult.push_back(n[3]);
    zelk::Log::message(L"第%d条,日期:%s,进入比赛大厅人数:%d,匹配成功人数:%d,\n 进入比赛人数:%d,比赛成功结算人数:%d \n",
                       day.number, day.date, n[0], n[1], n[2], n[3]);
  };
  days.run(kx::kMatchLog, prepare, onRow, finishDay);
}
