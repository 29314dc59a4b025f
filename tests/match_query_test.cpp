// Match-game MOVRA figures (types 16 to 24) over the network, on small
// match logs whose figures are worked out by hand: first on SQLite, then the
// same requests and figures on a real PostgreSQL server. Every per-day case
// reads the first day of a month, whose window begins in the last second of
// the previous month's table.
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "proto/catalogue.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tools/demodata/schema.h"

using kxtest::MatchRow;
using zelk::String;
using Strings = std::vector<String>;
using Ints = std::vector<int32_t>;

namespace {

// The table without a suffix holds the time before the split; the later ones are named by year and
// month, the month without a leading zero.
const char* const kOld = "user_log_match";
const char* const kAug = "user_log_match_2016_8";
const char* const kSep = "user_log_match_2016_9";
// No scenario puts rows in the October table; it exists but stays empty.
const std::vector<std::string> kTables = {kOld, kAug, kSep, "user_log_match_2016_10"};

// The count runs forward from the start date: 2016-09-01 with 3 covers up to 2016-09-03. An empty
// channel means all channels. A day's window runs from 23:59:59 of the day before up to, but not
// including, its own 23:59:59.
KX_MOVRA_Request days(const wchar_t* start, int count, const wchar_t* channel = L"") {
  KX_MOVRA_Request r;
  r.m_strStartDate = start;
  r.m_strChannel = channel;
  r.m_iDays = count;
  return r;
}

// The middle field gets a text that is no date, so a server that tried to read it as one would
// fail these checks.
KX_Statistical_Request range(const wchar_t* start, const wchar_t* end) {
  KX_Statistical_Request r;
  r.m_strStartDate = start;
  r.m_strReserved = L"ignored";
  r.m_strEndDate = end;
  return r;
}

// A match log and the figures every backend must answer on it.
struct Scenario {
  const char* name;
  // Builds the rows afresh for each test. A row gives table, time, kind, value and user, then
  // optionally channel and nickname; rows that name no channel are found under ch-a.
  std::function<std::vector<MatchRow>()> rows;
  // Sends the requests on a connected client and compares the replies. It knows nothing of the
  // backend, which is what lets both suites share it.
  std::function<void(kx::KorvexClient&)> check;
};

// For 2016-09-01, ua adds 2 + 3 = 5 and ub adds 1 + 2 + 0 = 3, so the sum is 8, the highest user
// has 5 and the average over two users is 4. The cost is 7, and the score of 50 must not enter any
// of these.
std::vector<MatchRow> coinRows() {
  return {
      {kAug, "2016-08-31 23:59:59", "MatchCoinAdd", "2", "ua"},  // the first second of 2016-09-01
      {kSep, "2016-09-01 00:00:00", "MatchCoinAdd", "3", "ua"},
      {kSep, "2016-09-01 10:00:00", "MatchCoinAdd", "1", "ub", "ch-b"},
      {kSep, "2016-09-01 11:00:00", "MatchCoinAdd", "2", "ub", "ch-b"},
      {kSep, "2016-09-01 12:00:00", "MatchCoinCost", "7", "ua"},
      {kSep, "2016-09-01 13:00:00", "MatchCoinAdd", "x", "ub", "ch-b"},  // not a number: 0
      {kSep, "2016-09-01 14:00:00", "CurrentScore", "50", "ua"},
      {kSep, "2016-09-01 23:59:59", "MatchCoinAdd", "100", "uc"},       // counted on 2016-09-02
      {kSep, "2016-09-02 09:00:00", "MatchCoinCost", "4", "uc"},
      {kOld, "2016-07-31 23:59:59", "MatchCoinAdd", "4", "u1"},        // 2016-08-01 from both tables
      {kAug, "2016-08-01 12:00:00", "MatchCoinAdd", "6", "u1"},
      {kOld, "2016-07-15 10:00:00", "MatchCoinAdd", "9", "u1"},
  };
}

void checkCoins(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-09-01", 3));
  EXPECT_EQ(r.m_Error, L"0");
  // Replies list the newest day first, and a day without rows still has its entry, filled with
  // zeros.
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-03", L"2016-09-02", L"2016-09-01"}));
  EXPECT_EQ(r.m_vecCoinAdd, (Ints{0, 100, 8}));
  EXPECT_EQ(r.m_vecCoinCost, (Ints{0, 4, 7}));
  EXPECT_EQ(r.m_vecMaxUserAdd, (Ints{0, 100, 5}));
  EXPECT_EQ(r.m_vecAvgUserAdd, (Ints{0, 100, 4}));

  // The start date is accepted without leading zeros and comes back padded.
  auto ch = c.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-9-1", 1, L"ch-b"));
  EXPECT_EQ(ch.m_vecDate, (Strings{L"2016-09-01"}));
  EXPECT_EQ(ch.m_vecCoinAdd, (Ints{3}));
  EXPECT_EQ(ch.m_vecCoinCost, (Ints{0}));
  EXPECT_EQ(ch.m_vecMaxUserAdd, (Ints{3}));
  // The average is per user, not per row: ub's three rows make 3 / 1 = 3, where dividing by the
  // rows would give 1.
  EXPECT_EQ(ch.m_vecAvgUserAdd, (Ints{3}));

  // The split day reads the older table for its first second.
  auto split = c.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-08-01", 1));
  // 4 from the older table and 6 from August are one user's coins, so the maximum must be 10 as
  // well. Taking each table by itself would give 6.
  EXPECT_EQ(split.m_vecCoinAdd, (Ints{10}));
  EXPECT_EQ(split.m_vecMaxUserAdd, (Ints{10}));
  auto old = c.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-07-15", 1));
  EXPECT_EQ(old.m_vecCoinAdd, (Ints{9}));
  EXPECT_EQ(old.m_vecAvgUserAdd, (Ints{9}));
}

// One user whose id is written in two letter cases: the database orders
// and compares the ids without regard to case, and so does type 17.
std::vector<MatchRow> caseRows() {
  return {
      {kSep, "2016-09-05 10:00:00", "MatchCoinAdd", "1", "U7"},
      {kSep, "2016-09-05 11:00:00", "MatchCoinAdd", "3", "u7"},
      {kSep, "2016-09-05 12:00:00", "MatchCoinAdd", "5", "U7"},
      {kSep, "2016-09-05 13:00:00", "MatchCoinAdd", "6", "ub"},
  };
}

void checkCaseCoins(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-09-05", 1));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecCoinAdd, (Ints{15}));
  // Telling U7 from u7 would split this into 6 and 3, and the maximum would be 6.
  EXPECT_EQ(r.m_vecMaxUserAdd, (Ints{9}));  // 1 + 3 + 5, one run
  // 15 / 2 is 7.5, and the fraction is dropped.
  EXPECT_EQ(r.m_vecAvgUserAdd, (Ints{7}));  // 15 over two users
}

// Uses the coin rows, which include ch-b rows on the first day. The figures stay at zero all the
// same, while the dates are listed as for the other types.
void checkShop(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_Pay_Reply>(16, days(L"2016-09-01", 2, L"ch-b"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-02", L"2016-09-01"}));
  EXPECT_EQ(r.m_vecToShop, (Ints{0, 0}));
  EXPECT_EQ(r.m_vecPayers, (Ints{0, 0}));
}

// The values are chosen to tell numbers from text: compared as text, "9" would beat "10", and
// "abc" would beat both. The 500 belongs to another kind of row and must not become the maximum.
std::vector<MatchRow> scoreRows() {
  return {
      {kAug, "2016-08-31 23:59:59", "CurrentScore", "10", "ub"},
      {kSep, "2016-09-01 08:00:00", "CurrentScore", "9", "ua"},
      {kSep, "2016-09-01 09:00:00", "CurrentScore", "abc", "ua"},
      {kSep, "2016-09-01 10:00:00", "CurrentScore", "99", "uc", "ch-b"},
      {kSep, "2016-09-01 11:00:00", "MatchCoinAdd", "500", "ua"},
  };
}

void checkScores(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_CumulateScore_Reply>(18, days(L"2016-09-01", 2));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-02", L"2016-09-01"}));
  EXPECT_EQ(r.m_vecMaxScore, (Ints{0, 99}));
  auto ch = c.call<KX_MOVRA_CumulateScore_Reply>(18, days(L"2016-09-01", 1, L"ch-a"));
  EXPECT_EQ(ch.m_Error, L"0");
  // ch-a leaves out the 99 of ch-b. The 10 that remains lies in the last second of August, so it
  // also shows that the filtered request reads the earlier table.
  EXPECT_EQ(ch.m_vecMaxScore, (Ints{10}));
}

// The figures count users, not rows: ua reaches 新秀组 three times and counts once there, yet counts
// again under 入门组. The 专业组 value sits on an EnterLobby row, so the professional group stays at 0.
std::vector<MatchRow> groupRows() {
  return {
      {kAug, "2016-08-31 23:59:59", "PlayerLevel", "新秀组", "ua"},
      {kSep, "2016-09-01 01:00:00", "PlayerLevel", "新秀组", "ua"},
      {kSep, "2016-09-01 02:00:00", "PlayerLevel", "新秀组", "ua"},
      {kSep, "2016-09-01 03:00:00", "PlayerLevel", "业余组", "ub"},  // no such group
      {kSep, "2016-09-01 04:00:00", "PlayerLevel", "传奇组", "ub"},
      {kSep, "2016-09-01 05:00:00", "PlayerLevel", "入门组", "ua"},
      {kSep, "2016-09-01 06:00:00", "PlayerLevel", "大师组", "uc", "ch-b"},
      {kSep, "2016-09-01 07:00:00", "EnterLobby", "专业组", "ud"},
  };
}

void checkGroups(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_Group_Reply>(19, days(L"2016-09-01", 1));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-01"}));
  EXPECT_EQ(r.m_vecRookie, (Ints{1}));
  EXPECT_EQ(r.m_vecEntry, (Ints{1}));
  EXPECT_EQ(r.m_vecAdvanced, (Ints{0}));
  EXPECT_EQ(r.m_vecProfessional, (Ints{0}));
  EXPECT_EQ(r.m_vecMaster, (Ints{1}));
  EXPECT_EQ(r.m_vecLegend, (Ints{1}));
  // The channel filter leaves uc alone, who is in the master group.
  auto ch = c.call<KX_MOVRA_Group_Reply>(19, days(L"2016-09-01", 1, L"ch-b"));
  EXPECT_EQ(ch.m_vecRookie, (Ints{0}));
  EXPECT_EQ(ch.m_vecMaster, (Ints{1}));
  EXPECT_EQ(ch.m_vecLegend, (Ints{0}));
}

// The three weeks begin on August 1, 8 and 15, and here 23:59:59 still belongs to its own day.
// Week one has u1 and u2, week two u3, week three u4; u5 and u6 fall just outside either end.
std::vector<MatchRow> overviewRows() {
  std::vector<MatchRow> rows = {
      {kOld, "2016-08-01 00:00:00", "EnterLobby", "0", "u1"},
      {kOld, "2016-08-02 10:00:00", "StartMatch", "0", "u1"},
      {kOld, "2016-08-07 23:59:59", "StartMatch", "0", "u2"},
      {kOld, "2016-08-08 00:00:00", "StartMatch", "0", "u3"},
      {kOld, "2016-08-21 23:59:59", "GameStart", "0", "u4", "ch-b"},
      {kOld, "2016-08-22 00:00:00", "GameStart", "0", "u5"},
      {kOld, "2016-07-31 23:59:59", "GameStart", "0", "u6"},
      {kAug, "2016-08-03 10:00:00", "StartMatch", "0", "u7"},  // the monthly table is not read
  };
  // This row lies in week two but must not count, since that week's figure stays at 1 for u3.
  rows.push_back({kOld, "2016-08-09 10:00:00", "Login", "0", "u8", "ch-a", nullptr, "Lobby"});
  return rows;
}

void checkOverview(kx::KorvexClient& c) {
  // The request carries no record, so the weeks come from the server and cannot be chosen by the
  // client.
  auto r = c.call<KX_MOVRA_Overview_Reply>(20, kx::NoRecord{});
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecWeekUsers, (Ints{2, 1, 1}));
}

std::vector<MatchRow> funnelRows() {
  std::vector<MatchRow> rows = {
      {kAug, "2016-08-31 23:59:59", "StartMatch", "0", "e1"},
      {kSep, "2016-09-01 01:00:00", "StartMatch", "0", "e1"},
      {kSep, "2016-09-01 01:00:00", "MatchState", "自由训练", "e1"},
      {kSep, "2016-09-01 02:00:00", "MatchState", "自由训练", "e2"},
      {kSep, "2016-09-01 02:00:00", "MatchState", "最强家族", "e2"},
      {kSep, "2016-09-01 02:30:00", "MatchState", "其他", "e3"},
      {kSep, "2016-09-01 03:00:00", "WinStreak", "7", "e1"},
      {kSep, "2016-09-01 03:00:00", "WinStreak", "12", "e2"},
      {kSep, "2016-09-01 23:59:59", "StartMatch", "0", "e6"},  // counted on 2016-09-02
  };
  // With e1's two rows, one of them from the August table, this makes 5 matches by two users on
  // 2016-09-01, and 3 as the most by one user.
  for (int i = 0; i < 3; ++i) rows.push_back({kSep, "2016-09-01 04:00:00", "StartMatch", "0", "e2"});
  // Ten successes just reach the limit for m_vecSuccess10, and the nine of e4 on the next line
  // just miss it.
  for (int i = 0; i < 10; ++i) rows.push_back({kSep, "2016-09-01 05:00:00", "MatchSuccess", "1", "e3"});
  for (int i = 0; i < 9; ++i) rows.push_back({kSep, "2016-09-01 06:00:00", "MatchSuccess", "1", "e4"});
  // On ch-b the only user with ten successes sorts last.
  for (int i = 0; i < 10; ++i) rows.push_back({kSep, "2016-09-01 07:00:00", "MatchSuccess", "1", "zz", "ch-b"});
  rows.push_back({kSep, "2016-09-01 08:00:00", "MatchSuccess", "1", "e5", "ch-b"});
  return rows;
}

void checkFunnel(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_Enter_Reply>(21, days(L"2016-09-01", 3));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-03", L"2016-09-02", L"2016-09-01"}));
  // The six are e1 to e5 and zz, each counted once whatever the kind of row. e6 falls on the next
  // day because of the 23:59:59 row.
  EXPECT_EQ(r.m_vecParticipants, (Ints{0, 1, 6}));
  EXPECT_EQ(r.m_vecMatches, (Ints{0, 1, 5}));
  EXPECT_EQ(r.m_vecMaxUserMatches, (Ints{0, 1, 3}));
  // 12 and not 7: the streaks are compared as numbers, as text "7" would win.
  EXPECT_EQ(r.m_vecMaxWinStreak, (Ints{0, 0, 12}));
  EXPECT_EQ(r.m_vecSuccess10, (Ints{0, 0, 2}));
  // e1 and e2 came from 自由训练, and e2 also from 最强家族, which makes the 1 below. The value 其他 counts
  // for neither.
  EXPECT_EQ(r.m_vecFromTraining, (Ints{0, 0, 2}));
  EXPECT_EQ(r.m_vecFromLobby, (Ints{0, 0, 1}));
  EXPECT_EQ(r.m_vecMatchUsers, (Ints{0, 1, 2}));
  EXPECT_EQ(r.m_vecSuccessUsers, (Ints{0, 0, 4}));

  auto ch = c.call<KX_MOVRA_Enter_Reply>(21, days(L"2016-09-01", 1, L"ch-b"));
  EXPECT_EQ(ch.m_vecParticipants, (Ints{2}));
  EXPECT_EQ(ch.m_vecMatches, (Ints{0}));
  EXPECT_EQ(ch.m_vecSuccess10, (Ints{1}));
  EXPECT_EQ(ch.m_vecSuccessUsers, (Ints{2}));
}

// Covers what one user's total is put together from: ua takes the later nickname and the score 10,
// ub adds 5 + 7 = 12 coins over two dates, and uc has neither coins nor a nickname. The row
// without a user must not create an entry.
std::vector<MatchRow> totalRows() {
  return {
      {kSep, "2016-09-05 10:00:00", "CurrentScore", "9", "ua", "ch-a", "甲"},
      {kSep, "2016-09-05 11:00:00", "CurrentScore", "10", "ua", "ch-a", "甲2"},
      {kSep, "2016-09-05 12:00:00", "MatchCoinAdd", "30", "ua"},  // no nickname: the last one stays
      {kSep, "2016-09-06 10:00:00", "MatchSuccess", "1", "ua"},
      {kSep, "2016-09-06 11:00:00", "MatchSuccess", "1", "ua"},
      {kSep, "2016-09-07 10:00:00", "MatchCoinAdd", "5", "ub", "ch-b", "乙"},
      {kSep, "2016-09-07 11:00:00", "CurrentScore", "0", "ub"},
      {kSep, "2016-09-07 12:00:00", "CurrentScore", "-3", "ub"},
      {kSep, "2016-09-08 10:00:00", "StartMatch", "0", "uc"},
      {kSep, "2016-09-08 11:00:00", "MatchCoinAdd", "1000", nullptr, "ch-a", "ghost"},  // no user: left out
      {kSep, "2016-09-30 23:59:59", "MatchCoinAdd", "7", "ub"},  // after the end date, still counted
      {kOld, "2016-08-01 00:00:00", "MatchCoinAdd", "50", "uo"},  // not after the event start
      {kOld, "2016-08-01 00:00:01", "MatchCoinAdd", "60", "up", "ch-a", "丙"},
      {kOld, "2016-07-20 10:00:00", "MatchCoinAdd", "70", "uq"},
  };
}

void checkTotals(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_Statistical_Reply>(22, range(L"2016-09-01", L"2016-09-10"));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecUser, (Strings{L"ua", L"ub", L"uc"}));
  EXPECT_EQ(r.m_vecNick, (Strings{L"甲2", L"乙", L""}));
  // ub's scores of 0 and -3 leave the field empty, just as for uc, who has none. Missing coins and
  // successes are shown as "0" instead.
  EXPECT_EQ(r.m_vecScore, (Strings{L"10", L"", L""}));
  EXPECT_EQ(r.m_vecCoin, (Strings{L"30", L"12", L"0"}));
  EXPECT_EQ(r.m_vecSuccess, (Strings{L"2", L"0", L"0"}));

  // Dates before the split read the older table, from the event's start on.
  auto old = c.call<KX_MOVRA_Statistical_Reply>(22, range(L"2016-07-01", L"2016-07-31"));
  EXPECT_EQ(old.m_Error, L"0");
  // The July row of uq lies inside the requested dates but before the event, so it is left out; up
  // comes one second after the start and is kept although it lies after the requested end.
  EXPECT_EQ(old.m_vecUser, (Strings{L"up"}));
  EXPECT_EQ(old.m_vecNick, (Strings{L"丙"}));
  EXPECT_EQ(old.m_vecCoin, (Strings{L"60"}));

  // These dates read the August table, which has no rows in this scenario. An empty result is
  // reported as an error text and not as "0" with empty lists.
  auto empty = c.call<KX_MOVRA_Statistical_Reply>(22, range(L"2016-08-05", L"2016-08-06"));
  EXPECT_EQ(empty.m_Error, L"数据表中没有期待查询的数据");
  EXPECT_TRUE(empty.m_vecUser.empty());

  // The end date does not limit the rows, yet it must still be a date; the error names the field.
  auto bad = c.call<KX_MOVRA_Statistical_Reply>(22, range(L"2016-09-01", L"soon"));
  EXPECT_NE(bad.m_Error.find(L"m_strEndDate"), String::npos) << zelk::toUtf8(bad.m_Error);
}

// Samples of the server's load, with neither user nor channel. On the first day the players
// average (10 + 30 + 20) / 3 = 20.
std::vector<MatchRow> stressRows() {
  return {
      {kAug, "2016-08-31 23:59:59", "PlayerNum", "10", nullptr, nullptr},
      {kSep, "2016-09-01 06:00:00", "PlayerNum", "30", nullptr, nullptr},
      {kSep, "2016-09-01 12:00:00", "PlayerNum", "20", nullptr, nullptr},
      {kSep, "2016-09-02 06:00:00", "GameNum", "4", nullptr, nullptr},
      {kSep, "2016-09-02 06:05:00", "GameNum", "x", nullptr, nullptr},
      {kSep, "2016-09-02 06:10:00", "GameNum", "5", nullptr, nullptr},
      {kSep, "2016-09-02 06:15:00", "StartMatch", "50", nullptr, nullptr},
  };
}

void checkStress(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_ServerStress_Reply>(23, days(L"2016-09-01", 2));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-02", L"2016-09-01"}));
  EXPECT_EQ(r.m_vecAvgPlayers, (Ints{0, 20}));
  EXPECT_EQ(r.m_vecMaxPlayers, (Ints{0, 30}));
  // The "x" counts as 0 but is still a sample: (4 + 0 + 5) / 3 = 3. Leaving it out would give 9 /
  // 2 = 4.
  EXPECT_EQ(r.m_vecAvgGames, (Ints{3, 0}));
  EXPECT_EQ(r.m_vecMaxGames, (Ints{5, 0}));
  // The samples carry no channel.
  auto ch = c.call<KX_MOVRA_ServerStress_Reply>(23, days(L"2016-09-01", 1, L"ch-a"));
  EXPECT_EQ(ch.m_vecMaxPlayers, (Ints{0}));
}

// ua enters the lobby twice, once in the August table, and counts as one user. uc's StartMatch row
// belongs to none of the four steps.
std::vector<MatchRow> lossRows() {
  return {
      {kAug, "2016-08-31 23:59:59", "EnterLobby", "0", "ua"},
      {kSep, "2016-09-01 10:00:00", "EnterLobby", "0", "ua"},
      {kSep, "2016-09-01 10:05:00", "GameStart", "0", "ua"},
      {kSep, "2016-09-01 11:00:00", "MakeTeam", "0", "ub", "ch-b"},
      {kSep, "2016-09-01 11:05:00", "GameResult", "0", "ub", "ch-b"},
      {kSep, "2016-09-01 11:10:00", "StartMatch", "0", "uc"},
  };
}

void checkLoss(kx::KorvexClient& c) {
  auto r = c.call<KX_MOVRA_UserLoss_Reply>(24, days(L"2016-09-01", 1));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-09-01"}));
  EXPECT_EQ(r.m_vecEnterLobby, (Ints{1}));
  EXPECT_EQ(r.m_vecMakeTeam, (Ints{1}));
  EXPECT_EQ(r.m_vecGameStart, (Ints{1}));
  EXPECT_EQ(r.m_vecGameResult, (Ints{1}));
  // ub's two steps are on ch-b, so they drop to 0 here while ua's remain.
  auto ch = c.call<KX_MOVRA_UserLoss_Reply>(24, days(L"2016-09-01", 1, L"ch-a"));
  EXPECT_EQ(ch.m_vecEnterLobby, (Ints{1}));
  EXPECT_EQ(ch.m_vecMakeTeam, (Ints{0}));
  EXPECT_EQ(ch.m_vecGameStart, (Ints{1}));
  EXPECT_EQ(ch.m_vecGameResult, (Ints{0}));
}

// The tests refer to a scenario by its index in this list. A new entry must also raise the upper
// bound of 10 in both instantiations, or it is not run; a bound beyond the list would read past
// its end.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"coins", coinRows, checkCoins},         {"shop", coinRows, checkShop},
      {"scores", scoreRows, checkScores},      {"groups", groupRows, checkGroups},
      {"overview", overviewRows, checkOverview}, {"funnel", funnelRows, checkFunnel},
      {"totals", totalRows, checkTotals},      {"stress", stressRows, checkStress},
      {"loss", lossRows, checkLoss},           {"coinsOfIdsInTwoCases", caseRows, checkCaseCoins},
  };
  return all;
}

// GoogleTest appends this to the test's name, so the names must be unique and made of letters,
// digits and underscores.
std::string scenarioName(const ::testing::TestParamInfo<size_t>& info) { return scenarios()[info.param].name; }

// ---- SQLite -----------------------------------------------------------------

class MatchOnSqlite : public ::testing::TestWithParam<size_t> {
 protected:
  // As a member it is set before the test body starts the server and lasts until after the server
  // is gone.
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
};

TEST_P(MatchOnSqlite, AnswersTheHandWorkedFigures) {
  const Scenario& s = scenarios()[GetParam()];
  kxtest::ServerProcess server;
  // The database is filled before the server starts, and each scenario has a server of its own, so
  // no rows carry over.
  kxtest::sqliteExec(server.path("statistics.db"), kxtest::matchTablesSql(kTables, demodata::Dialect::Sqlite) + kxtest::insertMatchSql(s.rows()));
  server.start();
  kx::KorvexClient c;
  server.connect(c);
  s.check(c);
}

INSTANTIATE_TEST_SUITE_P(Types16To24, MatchOnSqlite, ::testing::Range<size_t>(0, 10), scenarioName);

// The day loop's own rules, on one server.
class MatchDayLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // No older match table: a day that reaches back before the split fails.
    std::vector<MatchRow> rows = coinRows();
    // The rows of the older table have to go too, because that table is not created below and
    // inserting into it would fail.
    std::erase_if(rows, [](const MatchRow& r) { return r.table == kOld; });
    kxtest::sqliteExec(server.path("statistics.db"), kxtest::matchTablesSql({kAug, kSep}, demodata::Dialect::Sqlite) + kxtest::insertMatchSql(rows));
    server.start();
    server.connect(client);
  }
  // Counts the statements the server has logged since its start. The tests take the difference
  // around their requests, which leaves out what start and connection may have logged.
  int statements() const {
    const std::string log = server.settledLog();
    int n = 0;
    for (size_t at = log.find("strSql = "); at != std::string::npos; at = log.find("strSql = ", at + 1)) ++n;
    return n;
  }
  // The order of these members matters: the time zone is set before the server is built, and on
  // the way out the client goes first, then the server, then the zone.
  kxtest::TimeZoneGuard tz{"Asia/Shanghai"};
  kxtest::ServerProcess server;
  kx::KorvexClient client;
};

TEST_F(MatchDayLoop, LogsOneLinePerDayNewestFirstWithTheTimingTraces) {
  const int before = statements();
  auto r = client.call<KX_MOVRA_MatchCoin_Reply>(17, days(L"2016-09-01", 3));
  ASSERT_EQ(r.m_Error, L"0");
  // The third line is the last of the three to be logged, so once it is there the log read below
  // holds the other two as well.
  ASSERT_TRUE(server.waitForLog("第3条,日期:2016-09-01,获取数量:8,消耗数量:7,"));
  const std::string log = server.log();
  const size_t first = log.find("第1条,日期:2016-09-03,获取数量:0,消耗数量:0,");
  const size_t second = log.find("第2条,日期:2016-09-02,获取数量:100,消耗数量:4,");
  const size_t third = log.find("第3条,日期:2016-09-01,获取数量:8,消耗数量:7,");
  ASSERT_NE(first, std::string::npos);
  // npos is the largest value, so a missing second line would pass this check; it then fails the
  // next one, because third is known to be found.
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(log.find(" 单人最高获取数量:5,平均获取数量:4 "), std::string::npos);
  for (const char* trace : {"testTime1：", "testTime2：", "testTime3："}) EXPECT_NE(log.find(trace), std::string::npos);
  // One statement per day, the channel and the window bound, not written into the text.
  EXPECT_EQ(statements() - before, 3);
  EXPECT_EQ(log.find("2016-09-01 23:59:59' "), std::string::npos);
}

TEST_F(MatchDayLoop, DaysReadBeforeAFailureStayInTheReply) {
  // 2016-08-02 reads the August table; 2016-08-01 also needs the missing older table.
  auto r = client.call<KX_MOVRA_Enter_Reply>(21, days(L"2016-08-01", 2));
  EXPECT_NE(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecDate, (Strings{L"2016-08-02"}));
  // The figures keep the same length as the dates, so the failed day leaves no half-filled entry.
  EXPECT_EQ(r.m_vecParticipants.size(), 1u);
  EXPECT_TRUE(server.waitForLog("\t [Read_MOVRA_Enter] "));
}

// Zero or negative days are a valid request with an empty answer, while a bad start date is an
// error that names the field. Neither may reach the database, which the unchanged statement count
// shows.
TEST_F(MatchDayLoop, RequestsWithoutDaysOrWithoutADateRunNothing) {
  struct Case {
    const char* name;
    KX_MOVRA_Request request;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"no days", days(L"2016-09-01", 0), false},
      {"negative days", days(L"2016-09-01", -2), false},
      {"not a date", days(L"2016-13-01", 3), true},
      {"empty date", days(L"", 3), true},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so a statement is charged to the case that ran it.
    const int before = statements();
    auto coins = client.call<KX_MOVRA_MatchCoin_Reply>(17, c.request);
    auto shop = client.call<KX_MOVRA_Pay_Reply>(16, c.request);
    auto loss = client.call<KX_MOVRA_UserLoss_Reply>(24, c.request);
    EXPECT_TRUE(coins.m_vecDate.empty() && shop.m_vecDate.empty() && loss.m_vecDate.empty()) << c.name;
    for (const String& error : {coins.m_Error, shop.m_Error, loss.m_Error}) {
      if (c.fails) EXPECT_NE(error.find(L"m_strStartDate"), String::npos) << c.name << ": " << zelk::toUtf8(error);
      else EXPECT_EQ(error, L"0") << c.name;
    }
    EXPECT_EQ(statements(), before) << c.name;
  }
}

TEST_F(MatchDayLoop, TheShopFiguresRunNoStatement) {
  const int before = statements();
  auto r = client.call<KX_MOVRA_Pay_Reply>(16, days(L"2016-09-01", 5));
  EXPECT_EQ(r.m_Error, L"0");
  EXPECT_EQ(r.m_vecPayers, (Ints{0, 0, 0, 0, 0}));
  // The newest of five days from 2016-09-01 is 2016-09-05; the start date itself is the fifth line
  // in the log.
  EXPECT_EQ(r.m_vecDate.front(), L"2016-09-05");
  EXPECT_TRUE(server.waitForLog("第5条,日期:2016-09-01,由活动跳转商城人数:0,支付人数:0 "));
  EXPECT_EQ(statements(), before);
}

// ---- PostgreSQL ---------------------------------------------------------------

class MatchOnPostgres : public ::testing::TestWithParam<size_t> {
 protected:
  // One cluster and one server serve all the scenarios of this suite. A failure is kept as text
  // and not thrown on, so that SetUp can report it for each test.
  static void SetUpTestSuite() {
    s_tz = std::make_unique<kxtest::TimeZoneGuard>("Asia/Shanghai");
    try {
      s_cluster = std::make_unique<kxtest::PostgresCluster>();
      s_cluster->start();
      s_server = std::make_unique<kxtest::ServerProcess>();
      std::ifstream udl(s_cluster->udlPath(), std::ios::binary);
      // The cluster's connection file must be in place before the server starts. It is read in
      // binary mode so that its bytes are copied unchanged.
      s_server->writeFile("Korvex.udl", std::string(std::istreambuf_iterator<char>(udl), {}));
      s_server->start();
    } catch (const std::exception& e) {
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() {
    // The server goes before the cluster it is connected to, and the time zone is put back last.
    s_server.reset();
    s_cluster.reset();
    s_tz.reset();
  }
  void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

  static std::unique_ptr<kxtest::TimeZoneGuard> s_tz;
  static std::unique_ptr<kxtest::PostgresCluster> s_cluster;
  static std::unique_ptr<kxtest::ServerProcess> s_server;
  // Empty as long as the suite's setup has succeeded.
  static std::string s_error;
};
std::unique_ptr<kxtest::TimeZoneGuard> MatchOnPostgres::s_tz;
std::unique_ptr<kxtest::PostgresCluster> MatchOnPostgres::s_cluster;
std::unique_ptr<kxtest::ServerProcess> MatchOnPostgres::s_server;
std::string MatchOnPostgres::s_error;

TEST_P(MatchOnPostgres, AnswersTheSameFigures) {
  const Scenario& s = scenarios()[GetParam()];
  // The cluster is shared, so the script has to replace what the scenario before left behind;
  // leftover rows would be added to the figures.
  s_cluster->runSql(kxtest::matchTablesSql(kTables, demodata::Dialect::PostgreSql) + kxtest::insertMatchSql(s.rows()));
  kx::KorvexClient c;
  s_server->connect(c);
  s.check(c);
}

// The same indices and names as on SQLite, so a scenario that fails on one backend is easy to find
// on the other.
INSTANTIATE_TEST_SUITE_P(Types16To24, MatchOnPostgres, ::testing::Range<size_t>(0, 10), scenarioName);

}  // namespace
