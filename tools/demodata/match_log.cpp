// The MOVRA match log: per player and day a visit to the match lobby with
// the player's group, where the player came from, matches started, teamed,
// played and won, coins gained and spent, the win streak and the score; and
// the match servers' load samples every five minutes. During the event's
// first three weeks a group of the older match servers kept writing the
// older table: other players' events, not copies.
#include <algorithm>

#include "tools/demodata/random.h"
#include "tools/demodata/writers.h"

namespace demodata {

namespace {

constexpr uint64_t kMatchStream = 0x4D41544348ULL;  // "MATCH"
constexpr uint64_t kOldServersStream = 0x4F4C444D41544348ULL;  // "OLDMATCH"

enum class Name : uint8_t {
  EnterLobby, PlayerLevel, MatchState, StartMatch, MakeTeam, GameStart, GameResult, MatchSuccess,
  MatchCoinAdd, MatchCoinCost, WinStreak, CurrentScore, PlayerNum, GameNum,
};

const char* eventName(Name n) {
  static const char* const kNames[] = {"EnterLobby", "PlayerLevel", "MatchState", "StartMatch", "MakeTeam",
                                       "GameStart", "GameResult", "MatchSuccess", "MatchCoinAdd", "MatchCoinCost",
                                       "WinStreak", "CurrentScore", "PlayerNum", "GameNum"};
  return kNames[static_cast<int>(n)];
}

struct MatchRow {
  int64_t time;
  int64_t user;    // -1 for server samples
  int32_t value;   // numeric EventValue, or an index for PlayerLevel / MatchState
  Name name;
};

const char* const kOrigins[2] = {"自由训练", "最强家族"};
const int kGroupScore[6] = {0, 800, 1600, 2600, 3800, 5200};

int64_t pickPlayer(Context& ctx, Random& rnd, int64_t known) {
  // The match game runs on the new generation's boxes.
  int64_t u = 0;
  for (int tries = 0; tries < 20; ++tries) {
    u = static_cast<int64_t>(rnd.skewed(static_cast<uint64_t>(known)));
    if (ctx.people.user(u).channel->generation == Generation::V5) break;
  }
  return u;
}

void playerDay(Context& ctx, Random& rnd, int64_t start, int64_t user, std::vector<MatchRow>& rows) {
  int64_t t = start + secondOfDay(rnd);
  auto add = [&](Name n, int32_t v, int lo = 5, int hi = 60) {
    if (t < start + 86400) rows.push_back(MatchRow{t, user, v, n});  // a session at midnight ends there
    t += rnd.between(lo, hi);
  };
  const int group = ctx.people.playerGroup(user);
  add(Name::EnterLobby, 0);
  add(Name::PlayerLevel, group);
  add(Name::MatchState, rnd.percent(55) ? 0 : 1);
  // Most play a few matches; one in five stays for a long evening.
  int matches = 1 + static_cast<int>(rnd.below(4));
  if (rnd.percent(20)) matches += static_cast<int>(rnd.between(4, 14));
  int wins = 0, streak = 0, best = 0;
  for (int m = 0; m < matches; ++m) {
    add(Name::StartMatch, 0, 10, 90);
    if (!rnd.percent(92)) continue;
    add(Name::MakeTeam, 0, 5, 30);
    if (!rnd.percent(95)) continue;
    add(Name::GameStart, 0, 120, 420);
    if (!rnd.percent(93)) continue;
    add(Name::GameResult, 0);
    if (rnd.percent(45 + 5 * static_cast<unsigned>(group))) {
      ++wins;
      best = std::max(best, ++streak);
      add(Name::MatchSuccess, 1);
      add(Name::MatchCoinAdd, static_cast<int32_t>(rnd.between(10, 50) + 5 * group));
    } else {
      streak = 0;
    }
    if (m == matches / 2 && matches > 6) add(Name::EnterLobby, 0);
  }
  if (rnd.percent(15)) add(Name::MatchCoinCost, static_cast<int32_t>(rnd.between(2, 10) * 10));
  if (best > 0) add(Name::WinStreak, best);
  add(Name::CurrentScore, static_cast<int32_t>(kGroupScore[group] + rnd.below(500) + 10 * wins));
}

// One day of players; share is the percentage of the day's players, and
// samples adds the load samples of the match servers.
void generateDay(Context& ctx, Random& rnd, int64_t day, int share, bool samples, std::vector<MatchRow>& rows) {
  rows.clear();
  const int64_t start = day * 86400;
  const int64_t known = std::max<int64_t>(1, ctx.people.registeredBy(day - 1));
  const int64_t players = ctx.scale.matchPlayersPerDay * (weekday(day) >= 5 ? 13 : 10) / 10 * share / 100;
  for (int64_t i = 0; i < players; ++i) playerDay(ctx, rnd, start, pickPlayer(ctx, rnd, known), rows);
  // Load of the match servers: players at once, and matches running.
  for (int sod = 0; samples && sod < 86400; sod += 300) {
    const int64_t w = kHourWeights[sod / 3600];
    const int32_t online = static_cast<int32_t>(players * 15 * w / (100 * 20) * rnd.between(85, 115) / 100);
    rows.push_back(MatchRow{start + sod, -1, online, Name::PlayerNum});
    rows.push_back(MatchRow{start + sod, -1, online / 4 + static_cast<int32_t>(rnd.below(3)), Name::GameNum});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const MatchRow& a, const MatchRow& b) { return a.time < b.time; });
}

// The days [first, last] into table, from the random stream of key.
void writeMatchDays(Context& ctx, int64_t first, int64_t last, const std::string& table, uint64_t key, int share,
                    bool samples) {
  inTransaction(ctx, table, [&]() -> int64_t {
    const Columns c(matchTable());
    const int cTime = c["EventTime"], cType = c["EventType"], cName = c["EventName"], cValue = c["EventValue"],
              cUser = c["UserId"], cNick = c["UserNick"], cChannel = c["Channel"], cVersion = c["Version"];
    Inserter ins(ctx.db, table, c.names());
    Random rnd(key);
    std::vector<MatchRow> rows;
    for (int64_t day = first; day <= last; ++day) {
      generateDay(ctx, rnd, day, share, samples, rows);
      for (const MatchRow& r : rows) {
        char time[20];
        formatStamp(Stamp{r.time}, time);
        ins.text(cTime, time);
        ins.text(cType, "Match");
        ins.text(cName, eventName(r.name));
        if (r.name == Name::PlayerLevel)
          ins.text(cValue, kPlayerGroups[r.value]);
        else if (r.name == Name::MatchState)
          ins.text(cValue, kOrigins[r.value]);
        else
          ins.text(cValue, std::to_string(r.value));
        if (r.user >= 0) {
          const User u = ctx.people.user(r.user);
          ins.text(cUser, u.id);
          ins.text(cNick, u.nick);
          ins.text(cChannel, u.channel->name);
          ins.text(cVersion, u.version);
        }
        ins.insert();
      }
    }
    return ins.rows();
  });
}

}  // namespace

void writeMatchMonth(Context& ctx, const Month& month, const std::string& table) {
  const auto [first, last] = daysOf(month);
  writeMatchDays(ctx, first, last, table,
                 streamKey(ctx.options.seed, kMatchStream, static_cast<uint64_t>(month.year), static_cast<uint64_t>(month.month)),
                 100, true);
}

void writeOldMatchServers(Context& ctx, const Month& month, const std::string& table) {
  const int64_t first = daysOf(month).first;
  writeMatchDays(ctx, first, first + 20, table, streamKey(ctx.options.seed, kOldServersStream, 0, 0), 30, false);
}

}  // namespace demodata
