// korvex-demodata, run as the program: the tables of the months asked, the
// same content for the same seed, the events and values the queries look
// for, the demo tool users, the product filter's PATINDEX through the
// server's own database client, refusing to overwrite, bad options, and the
// committed schema scripts being the generator's output, and those scripts
// on a throwaway PostgreSQL server with the statements and bound value types
// the server uses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/ado/ado_database.h"
#include "db/query/query_helpers.h"
#include "framework/zelk_string.h"
#include "framework/zelk_system.h"
#include "framework/zelk_time.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/test_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Has to be an absolute path: runDemodata checks for it from the parent's folder, but its child
// changes folder before execv.
const std::string kProgram = std::string(KORVEX_BIN_DIR) + "/korvex-demodata";

// What one run left behind. exitCode keeps -1 when the program was not there to start. 128 or more
// means that a signal ended it, and 127 that the child could not set up its output or folder, or
// could not start the program.
struct ProgramRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs korvex-demodata with args in folder, waiting for its exit.
ProgramRun runDemodata(const std::string& folder, const std::vector<std::string>& args) {
  ProgramRun run;
  if (!fs::exists(kProgram)) {
    ADD_FAILURE() << kProgram << " is missing: build the korvex-demodata target";
    return run;
  }
  // Reopened with "w" by each run, so the log holds the latest run's output. It lies in the same
  // folder as the generated files, which is why DemodataCliTest::files() leaves it out.
  const std::string log = folder + "/run.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // execv wants an array of char* that ends in a null pointer. The pointers lead into kProgram
    // and args, which the child has as its own copies after the fork, so nothing needs to be
    // duplicated or freed.
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    FILE* out = std::freopen(log.c_str(), "w", stdout);
    // The order matters. stderr is pointed at the log after stdout has been reopened, so that both
    // end up in one file. The change of folder makes bare names such as "a-stats.db" in args land
    // in folder. A failure leaves through _exit, which skips the exit handlers the child inherited
    // from the test program; a plain return would run the remaining tests a second time in the
    // child.
    if (!out || ::dup2(::fileno(stdout), 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(kProgram.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives the program's own code. An end by signal gives 128 plus its number, so an
  // abort (signal 6) reads as 134 and cannot pass for success.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after waitpid has returned, when the program has ended and its buffered output is in the
  // file.
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  run.output = ss.str();
  return run;
}

// A generated file, opened read-only with no functions registered.
class Db {
 public:
  // Opening read-only does not create a missing file, so a wrong name is reported here instead of
  // reading as an empty database. SQLite normally hands out a handle even when the open fails;
  // sqlite3_errmsg uses it here, and the destructor closes it. The object owns that handle, so
  // pass a Db by reference: a copy would close it again.
  explicit Db(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(m_pDb);
  }
  ~Db() { sqlite3_close(m_pDb); }

  // Every row of a query as texts (NULL as "<null>").
  std::vector<std::vector<std::string>> rows(const std::string& sql) const {
    std::vector<std::vector<std::string>> out;
    // A statement that does not compile is recorded as a test failure and gives no rows, so
    // callers need not check for it themselves. SQLite compiles just the first statement of the
    // text, so sql should hold one.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(m_pDb) << "\n  in: " << sql;
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        // SQLite turns numbers into text here, so a count of 3 arrives as "3". A null pointer
        // means NULL, which stays distinct from an empty text.
        const unsigned char* t = sqlite3_column_text(st, i);
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  int64_t count(const std::string& sql) const {
    const auto r = rows(sql);
    // Takes the first column of the first row, which has to be a number, since std::stoll throws
    // on other text. No row, or a query that did not compile, gives -1, so a comparison with 0 or
    // a test for more than 0 fails on a missing table as well.
    return r.empty() || r[0].empty() ? -1 : std::stoll(r[0][0]);
  }
  std::vector<std::string> tables() const {
    std::vector<std::string> out;
    // Leaves out SQLite's own tables, such as sqlite_sequence. The order by name also fixes the
    // order in which checksum() reads the tables, so equal contents give equal sums.
    for (const auto& r : rows("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' ORDER BY name")) out.push_back(r[0]);
    return out;
  }

  // FNV-1a over every table's name and every row (by rowid): column types and texts.
  uint64_t checksum() const {
    // Compares contents, not file bytes, so two files may differ in page layout and still give the
    // same sum. The multiplication wraps modulo 2^64, as unsigned arithmetic does.
    uint64_t h = 1469598103934665603ULL;
    auto feed = [&](const void* data, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 1099511628211ULL;
    };
    for (const std::string& t : tables()) {
      // The extra byte is the string's closing zero, which marks where the name ends. Without it,
      // a name and the bytes after it could be split in another way and still feed the same
      // sequence.
      feed(t.data(), t.size() + 1);
      sqlite3_stmt* st = nullptr;
      const std::string sql = "SELECT * FROM " + t + " ORDER BY rowid";
      if (sqlite3_prepare_v2(m_pDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(m_pDb);
        return 0;
      }
      while (sqlite3_step(st) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          // The type goes in ahead of the text, so the integer 1 differs from the text '1', and
          // NULL from an empty text. It is read before sqlite3_column_text, which may convert the
          // value, after which SQLite no longer defines the reported type.
          const int type = sqlite3_column_type(st, i);
          feed(&type, sizeof type);
          const unsigned char* text = sqlite3_column_text(st, i);
          // The length is asked for after the text, so it counts the bytes of the converted form.
          // NULL has no text and adds its type alone.
          if (text) feed(text, static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
      sqlite3_finalize(st);
    }
    return h;
  }

 private:
  sqlite3* m_pDb = nullptr;
};

// The generated months: June and July 2016 put match rows into the bare
// user_log_match, August into the first monthly match table (and, for its
// first three weeks, the older servers' rows into user_log_match).
const std::vector<std::string> kSmallArgs{"--scale", "small", "--from", "2016-06", "--months", "3",
                                          "--tables-until", "2016-12"};

// The generator runs three times for the whole suite and the tests share the files, so a test here
// must not change them. Tests that run the generator with options of their own belong in
// DemodataCliTest, where each has a fresh folder.
class DemodataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = std::make_unique<kxtest::TempDir>("korvex-demodata");
    // Files a and b share seed 7 and c has seed 8: a against b shows that a seed repeats its
    // content, a against c that the seed matters. The other tests of the suite read the a files.
    for (const auto& [name, seed] : {std::pair{"a", "7"}, {"b", "7"}, {"c", "8"}}) {
      std::vector<std::string> args = kSmallArgs;
      for (const char* a : {"--seed", seed}) args.emplace_back(a);
      args.insert(args.end(), {"--statistics", std::string(name) + "-stats.db", "--office", std::string(name) + "-office.db"});
      const ProgramRun run = runDemodata(s_dir->path(), args);
      // Stops at the first run that fails, with the program's output as the message; the files of
      // the later letters are then not made.
      ASSERT_EQ(run.exitCode, 0) << run.output;
    }
  }
  static void TearDownTestSuite() { s_dir.reset(); }
  static std::string path(const std::string& name) { return s_dir->file(name); }

  // The tables of the pay log that hold rows, with their union as a sub-select.
  static std::string payUnion(const Db& db) {
    // Joins every table whose name begins with user_log_pay_, empty ones included, with UNION ALL
    // so that equal rows are all kept. SELECT * needs the same number of columns in each table.
    // The result is already in parentheses and can stand directly after FROM; with no such table
    // it would be "()", which is not valid SQL.
    std::string sql;
    for (const std::string& t : db.tables())
      if (t.rfind("user_log_pay_", 0) == 0) sql += (sql.empty() ? "" : " UNION ALL ") + ("SELECT * FROM " + t);
    return "(" + sql + ")";
  }

  static inline std::unique_ptr<kxtest::TempDir> s_dir;
};

// Both ends are included, and months are written without a leading zero: from 2015, 12 to 2016, 2
// the names end in _2015_12, _2016_1 and _2016_2. A start after the end gives an empty list.
std::vector<std::string> monthlyNames(const std::string& base, int year, int month, int lastYear, int lastMonth) {
  std::vector<std::string> out;
  // The step rolls December over into January of the next year; in other months it adds one.
  for (; year < lastYear || (year == lastYear && month <= lastMonth); month == 12 ? (month = 1, ++year) : ++month)
    out.push_back(base + "_" + std::to_string(year) + "_" + std::to_string(month));
  return out;
}

TEST_F(DemodataTest, CreatesEveryTableFromEachLogsFirstMonthToTheLastOneAsked) {
  const Db db(path("a-stats.db"));
  // The single names are the tables outside the monthly runs below. With 13 pay, 13 lobby, 10
  // user_log_LingYuanGou and 5 match months they make 45 tables. The runs end in 2016_12 because
  // kSmallArgs passes --tables-until 2016-12, although rows are asked for three months only.
  std::set<std::string> expected{"user_log_pay_2015_11", "user_log_match", "System_Info_Log", "xAccount_tab"};
  for (const auto& names : {monthlyNames("user_log_pay", 2015, 12, 2016, 12), monthlyNames("user_log_lobby", 2015, 12, 2016, 12),
                            monthlyNames("user_log_LingYuanGou", 2016, 3, 2016, 12),
                            monthlyNames("user_log_match", 2016, 8, 2016, 12)})
    expected.insert(names.begin(), names.end());
  const std::vector<std::string> tables = db.tables();
  // Comparing whole sets makes a surplus table fail as well as a missing one.
  EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expected);

  // Rows only in the months asked; the months after them are empty tables.
  for (const char* t : {"user_log_pay_2016_6", "user_log_pay_2016_8", "user_log_lobby_2016_7", "user_log_LingYuanGou_2016_6",
                               "user_log_match", "user_log_match_2016_8", "System_Info_Log", "xAccount_tab"})
    EXPECT_GT(db.count("SELECT count(*) FROM " + std::string(t)), 0) << t;
  // The neighbours of the asked months, and the oldest pay table. A table that did not exist would
  // count as -1 and fail too, so this shows that they are present and empty.
  for (const char* t : {"user_log_pay_2016_5", "user_log_pay_2016_9", "user_log_pay_2015_11", "user_log_lobby_2016_9",
                               "user_log_match_2016_9"})
    EXPECT_EQ(db.count("SELECT count(*) FROM " + std::string(t)), 0) << t;

  // The indexes the queries rely on.
  for (const char* ix : {"IX_user_log_pay_2016_7_EventTime", "IX_user_log_pay_2016_7_UserId",
                         "IX_user_log_lobby_2016_12_EventTime", "IX_user_log_match_UserId"})
    EXPECT_EQ(db.count("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='" + std::string(ix) + "'"), 1) << ix;
}

TEST_F(DemodataTest, EveryRowLiesInTheTableOfItsMonthInTimeOrder) {
  const Db db(path("a-stats.db"));
  // The pattern fixes the width and the zero padding of the stamp. With that shape, comparing the
  // texts is the same as comparing the times, which the range check and the ID check below rely
  // on.
  const std::string stampGlob =
      "'[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'";
  int checked = 0;
  for (const std::string& t : db.tables()) {
    // The tables without the user_log_ prefix and the empty months are passed over; the count
    // after the loop makes sure that not too much was skipped.
    if (t.rfind("user_log_", 0) != 0 || db.count("SELECT count(*) FROM " + t) == 0) continue;
    ++checked;
    std::string from = "0000", to = "9999";
    // This name carries no month, so its range is given by hand. "0000" sorts before any stamp and
    // leaves the start open. The end is exclusive: the first three weeks of August run through the
    // 21st.
    if (t == "user_log_match") {
      to = "2016-08-22 00:00:00";
    } else {
      // Splits at the last two underscores, since the base name holds underscores itself. In
      // "user_log_pay_2016_7" y is 12 and m is 17, so the year is the 4 characters from 13 and the
      // month is what follows 17.
      const size_t m = t.rfind('_'), y = t.rfind('_', m - 1);
      const int year = std::stoi(t.substr(y + 1, m - y - 1)), month = std::stoi(t.substr(m + 1));
      char a[32], b[32];
      std::snprintf(a, sizeof a, "%04d-%02d-01 00:00:00", year, month);
      // The first moment of the next month is the exclusive upper bound, so the length of a month
      // is never needed. 2016_7 gives 2016-07-01 up to 2016-08-01, and a December table would end
      // at January 1 of year + 1.
      std::snprintf(b, sizeof b, "%04d-%02d-01 00:00:00", month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1);
      from = a;
      to = b;
    }
    EXPECT_EQ(db.count("SELECT count(*) FROM " + t + " WHERE NOT (EventTime GLOB " + stampGlob +
                       ") OR EventTime < '" + from + "' OR EventTime >= '" + to + "'"),
              0)
        << t;
    // IDs follow time: the phone-binding log lists the latest event by the highest ID.
    EXPECT_EQ(db.count("SELECT count(*) FROM " + t + " a JOIN " + t + " b ON b.ID = a.ID + 1 WHERE b.EventTime < a.EventTime"), 0)
        << t;
  }
  // Three months each of the pay, lobby and user_log_LingYuanGou tables make 9; user_log_match and
  // user_log_match_2016_8 make 11. Changing the months in kSmallArgs changes this number.
  EXPECT_EQ(checked, 11);
}

// Each entry: a table, a condition, what a query needs from it.
struct Expectation {
  const char* table;
  const char* where;
};

TEST_F(DemodataTest, HoldsTheEventsAndValuesTheQueriesLookFor) {
  const Db db(path("a-stats.db"));
  // Each condition has to find at least one row. EventValue is text, and adding 0 makes SQLite
  // compare it as a number. In LIKE an underscore stands for one character, so '_%|_%' asks for
  // something on both sides of the bar. SQLite's LIKE ignores the case of ASCII letters while =
  // does not, so 'V8' has to be stored in capitals.
  const Expectation kExpected[] = {
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Finish' AND Channel LIKE 'pelvaro-%'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Finish' AND Channel NOT LIKE 'pelvaro%'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Finish_Wechat'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Finish_Ali'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Order' AND GoodsPrice > 0"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Watch'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState='Load'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventState LIKE 'Finish%' AND IsFirst=1"},
      {"user_log_pay_2016_7", "EventType='Pay' AND GoodsId='0' AND EventName='FCode' AND EventDescribe <> ''"},
      {"user_log_pay_2016_7", "EventType='Pay' AND EventValue LIKE '_%|_%'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND GoodsId='501' AND GoodsName='10钻石' AND GoodsPrice=1000"},
      {"user_log_pay_2016_7", "EventType='Pay' AND GoodsName='100钻石送5钻石'"},
      {"user_log_pay_2016_7", "EventType='Pay' AND Channel LIKE 'v6-%'"},
      {"user_log_pay_2016_7", "EventType='Cost' AND EventState='Finish' AND ChangeNum > 0"},
      {"user_log_pay_2016_7", "EventType='UseItem' AND EventState='Gain' AND EventName IN ('xcard_vip','xcard_vip51','xcard_diamond')"},
      {"user_log_pay_2016_7", "EventType='UseItem' AND EventState='Gain' AND EventDescribe='兑换卡'"},
      {"user_log_pay_2016_7", "UserId BETWEEN '9990001' AND '9990012'"},
      {"user_log_lobby_2016_7", "EventName='Online' AND EventType='v4' AND EventTime LIKE '% 20:00:00'"},
      {"user_log_lobby_2016_7", "EventName='Online' AND EventType='v5' AND EventTime LIKE '% 20:00:00' AND EventValue+0 > 0"},
      {"user_log_lobby_2016_7", "EventName='Register' AND EventType='V8'"},
      {"user_log_lobby_2016_7", "EventName='Guest Login' AND MacAddress <> ''"},
      {"user_log_lobby_2016_7", "EventName='Bind Phone' AND Phone <> ''"},
      {"user_log_lobby_2016_7", "EventName='Login'"},
      {"user_log_LingYuanGou_2016_7", "EventState='NoInput'"},
      {"user_log_LingYuanGou_2016_7", "EventState='NoPower'"},
      {"user_log_LingYuanGou_2016_7", "EventState='Order' AND GoodsId > 0"},
      {"user_log_LingYuanGou_2016_7", "EventState='Watch' AND GoodsId = 0"},
      {"user_log_LingYuanGou_2016_7", "EventState='Finish'"},
      {"user_log_LingYuanGou_2016_7", "VipLevel <> '0'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='MatchCoinAdd' AND EventValue+0 > 0"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='MatchCoinCost'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='CurrentScore'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='PlayerLevel' AND EventValue='传奇组'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='PlayerLevel' AND EventValue='入门组'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='MatchState' AND EventValue='自由训练'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='MatchState' AND EventValue='最强家族'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='WinStreak'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName IN ('PlayerNum','GameNum')"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='MakeTeam'"},
      {"user_log_match_2016_8", "EventType='Match' AND EventName='GameResult'"},
      {"user_log_match", "EventType='Match' AND EventName='StartMatch'"},
      {"user_log_match", "EventType='Match' AND EventTime >= '2016-08-15 00:00:00'"},
      {"System_Info_Log", "ServerName='System'"},
      {"System_Info_Log", "ServerName<>'System' AND CreateTime <> ''"},
  };
  // More than 0 also catches a misspelt table or column, for which count() gives -1.
  for (const Expectation& e : kExpected)
    EXPECT_GT(db.count(std::string("SELECT count(*) FROM ") + e.table + " WHERE " + e.where), 0) << e.table << ": " << e.where;

  // Every player group; a user with ten or more won matches in a day.
  EXPECT_EQ(db.count("SELECT count(DISTINCT EventValue) FROM user_log_match_2016_8 WHERE EventName='PlayerLevel'"), 6);
  // The first 10 characters of the stamp are the day, so the groups are one user on one day, and
  // ten wins spread over two days do not count.
  EXPECT_GT(db.count("SELECT count(*) FROM (SELECT UserId FROM user_log_match_2016_8 WHERE EventName='MatchSuccess' "
                     "GROUP BY UserId, substr(EventTime, 1, 10) HAVING count(*) >= 10)"),
            0);
  // Unbinding support agents name the user in EventValue.
  EXPECT_GT(db.count("SELECT count(*) FROM (SELECT * FROM user_log_lobby_2016_6 UNION ALL SELECT * FROM user_log_lobby_2016_7 "
                     "UNION ALL SELECT * FROM user_log_lobby_2016_8) WHERE EventName='Unbind Phone' AND EventValue <> UserId"),
            0);
}

TEST_F(DemodataTest, ValuesHaveTheTypesTheQueriesCompareWith) {
  // SQLite keeps a type with each value, not just with the column, so a number stored as text may
  // fail to equal a bound integer. typeof shows what was really stored.
  const Db db(path("a-stats.db"));
  const std::string pay = payUnion(db);
  // A NULL phone would drop the row from "Phone not in (...)" of the internal-account exclusion.
  EXPECT_EQ(db.count("SELECT count(*) FROM " + pay + " WHERE Phone IS NULL OR UserId IS NULL OR Channel IS NULL"), 0);
  // NULL is allowed here, since not every pay event has a price, but a price that is present has
  // to be an integer.
  EXPECT_EQ(db.count("SELECT count(*) FROM " + pay + " WHERE GoodsPrice IS NOT NULL AND typeof(GoodsPrice) <> 'integer'"), 0);
  EXPECT_EQ(db.count("SELECT count(*) FROM " + pay + " WHERE GoodsId IS NOT NULL AND typeof(GoodsId) <> 'text'"), 0);
  // There is no exception for NULL this time: typeof gives 'null' for it, which differs from
  // 'integer' and is counted as an error. The queries compare this column with the number 0, and
  // NULL would never match.
  EXPECT_EQ(db.count("SELECT count(*) FROM user_log_LingYuanGou_2016_7 WHERE typeof(GoodsId) <> 'integer' OR Phone IS NULL"), 0);
  // The online figures are stored as text, which is why conditions on them add 0 before comparing
  // sizes.
  EXPECT_EQ(db.count("SELECT count(*) FROM user_log_lobby_2016_7 WHERE EventName='Online' AND typeof(EventValue) <> 'text'"), 0);
}

TEST_F(DemodataTest, IsFirstMarksEachPayersFirstFinishedPaymentOnly) {
  const Db db(path("a-stats.db"));
  // Covers all pay tables together, because a payer's first payment may lie in an earlier month
  // than the later ones.
  const std::string finished =
      "(SELECT * FROM " + payUnion(db) + " WHERE EventType='Pay' AND EventState IN ('Finish','Finish_Wechat','Finish_Ali'))";
  // Makes sure there are payers at all; with an empty set the checks below would pass without
  // testing anything.
  EXPECT_GT(db.count("SELECT count(DISTINCT UserId) FROM " + finished), 10);
  // A payer with three finished payments must have flags that add up to 1, such as 1, 0, 0. Two
  // marked payments add up to 2 and are reported.
  EXPECT_EQ(db.count("SELECT count(*) FROM (SELECT UserId FROM " + finished + " GROUP BY UserId HAVING sum(IsFirst) <> 1)"), 0);
  // The sum does not tell which payment is marked, so this looks for a marked one with an earlier
  // payment of the same user. Payments in the same second do not count as earlier.
  EXPECT_EQ(db.count("SELECT count(*) FROM " + finished + " x WHERE IsFirst = 1 AND EXISTS (SELECT 1 FROM " + finished +
                     " y WHERE y.UserId = x.UserId AND y.EventTime < x.EventTime)"),
            0);
  EXPECT_EQ(db.count("SELECT count(*) FROM " + payUnion(db) + " WHERE IsFirst = 1 AND EventState NOT LIKE 'Finish%'"), 0);
}

TEST_F(DemodataTest, TheSameSeedGivesTheSameContentAndAnotherSeedOther) {
  // The files were written by separate runs under different names, so equality cannot come from
  // reading one file twice.
  EXPECT_EQ(Db(path("a-stats.db")).checksum(), Db(path("b-stats.db")).checksum());
  EXPECT_EQ(Db(path("a-office.db")).checksum(), Db(path("b-office.db")).checksum());
  EXPECT_NE(Db(path("a-stats.db")).checksum(), Db(path("c-stats.db")).checksum());
  EXPECT_NE(Db(path("a-office.db")).checksum(), Db(path("c-office.db")).checksum());
}

TEST_F(DemodataTest, OfficeHoldsTheDemoToolUsersAndCards) {
  const Db db(path("a-office.db"));
  const auto users = db.rows("SELECT Account, Password, RealName, Authority FROM backend_MemberManagement_ToolUser ORDER BY ID");
  std::map<std::string, std::vector<std::string>> byAccount;
  // A repeated account would overwrite the earlier entry here without a sign; the count of
  // distinct accounts further down is what catches it.
  for (const auto& u : users) byAccount[u[0]] = u;
  // Asserted first because operator[] on the map would add an empty entry for a missing account,
  // and the next comparison would give a less clear message.
  ASSERT_EQ(byAccount.count("demo"), 1u);
  EXPECT_EQ(byAccount["demo"], (std::vector<std::string>{"demo", "korvex-demo", "演示用户", "5"}));
  // Refused at login (authority below 3), and two more ordinary users.
  EXPECT_EQ(db.count("SELECT count(*) FROM backend_MemberManagement_ToolUser WHERE Authority = '2'"), 1);
  // Authority is kept as text, so 0 is added to compare it as a number. The demo user's 5 lies
  // outside this range and is not counted.
  EXPECT_EQ(db.count("SELECT count(*) FROM backend_MemberManagement_ToolUser WHERE Authority+0 BETWEEN 3 AND 4"), 2);
  EXPECT_EQ(db.count("SELECT count(DISTINCT Account) FROM backend_MemberManagement_ToolUser"), static_cast<int64_t>(users.size()));

  // Cards: the three states, numbers that never repeat, batches by head number.
  // activation is compared with a bound integer, so it is stored as one.
  EXPECT_EQ(db.count("SELECT count(DISTINCT activation) FROM backend_xCard_tab WHERE activation IN (0, 1, -1)"), 3);
  EXPECT_EQ(db.count("SELECT count(*) FROM backend_xCard_tab WHERE typeof(activation) <> 'integer'"), 0);
  EXPECT_EQ(db.count("SELECT count(*) FROM backend_xCard_tab WHERE activation=1 AND (activeUserID IS NULL OR activeTime IS NULL)"), 0);
  // count(cardNum) counts the filled numbers and count(DISTINCT cardNum) the different ones: five
  // cards with one number used twice give 5 - 4 = 1. Cards with an empty number are left out, as
  // they may share it.
  EXPECT_EQ(db.count("SELECT count(cardNum) - count(DISTINCT cardNum) FROM backend_xCard_tab WHERE cardNum <> ''"), 0);
  EXPECT_GT(db.count("SELECT count(*) FROM backend_xCard_tab c JOIN backend_xCardBatch_tab b ON b.headNum = c.headNum"), 0);
  // Together with the join above this asks for both kinds of card, those whose head number has a
  // batch and those whose head number has none.
  EXPECT_GT(db.count("SELECT count(*) FROM backend_xCard_tab WHERE headNum NOT IN (SELECT headNum FROM backend_xCardBatch_tab)"), 0);
}

// The product filters as the server sends them, through the server's own
// SQLite client, which provides PATINDEX.
TEST_F(DemodataTest, TheProductFiltersPatindexRunsOnTheGeneratedFile) {
  // Written beside a-stats.db, because the link file names its database without a folder and the
  // client has to find it from there.
  const std::string udl = path("stats.udl");
  // The stream is a temporary that closes at the end of this statement, so the text is in the file
  // before ado.open reads it.
  std::ofstream(udl) << "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                        "Provider=SQLite;Data Source=a-stats.db\r\n";
  zelk::AdoDatabase ado(zelk::currentThreadId());
  ASSERT_TRUE(ado.open(L"File Name=" + zelk::StringHelper::utf8ToWide(udl)));
  // A second, plain connection to the same file, used for the expected counts. It has no PATINDEX,
  // so they cannot be wrong in the same way as the filter under test.
  const Db db(path("a-stats.db"));
  const int64_t all = db.count("SELECT count(*) FROM user_log_pay_2016_7 WHERE EventType='Pay'");
  struct Case {
    int productType;
    const char* glob;  // the same rows, matched without PATINDEX
  };
  // In GLOB, ? is one character and * any run of them, so "hollin?kiss?*" needs at least one
  // character after the second separator, as in hollin_kiss_1.2.
  for (const Case& c : {Case{3, "hollin?sports?tv?v2?*"}, Case{4, "hollin?kiss?*"}}) {
    zelk::AdoRecordset rs;
    const zelk::String sql =
        L"SELECT count(*) AS n FROM user_log_pay_2016_7 WHERE EventType='Pay' " + kx::productFilter(c.productType);
    ado.execute(sql, {}, rs);
    ASSERT_FALSE(rs.isEof());
    // Starts at -1 so that a field that is not filled in fails the comparisons below instead of
    // passing as a count of 0.
    int n = -1;
    rs.getFieldValue(L"n", n);
    const int64_t expected =
        db.count(std::string("SELECT count(*) FROM user_log_pay_2016_7 WHERE EventType='Pay' AND Version GLOB '") + c.glob + "'");
    // Equality alone would also hold if both sides matched nothing or everything. The two checks
    // that follow require the filter to keep some of the pay rows and drop others.
    EXPECT_EQ(n, expected) << "product type " << c.productType;
    EXPECT_GT(n, 0);
    EXPECT_LT(n, all);
  }
}

// Each test gets an empty folder of its own, so it can check exactly which files a run leaves
// behind.
class DemodataCliTest : public ::testing::Test {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // The order of a directory listing is not fixed, so compare the result with a list of at most
    // one name, or sort it first.
    for (const auto& e : fs::directory_iterator(m_dir.path()))
      if (e.path().filename() != "run.log") out.push_back(e.path().filename().string());
    return out;
  }
  kxtest::TempDir m_dir{"korvex-demodata"};
};

TEST_F(DemodataCliTest, RefusesToReplaceAFileUnlessForced) {
  const std::vector<std::string> args{"--scale", "small", "--months", "1", "--office", "office.db"};
  ASSERT_EQ(runDemodata(m_dir.path(), args).exitCode, 0);
  // The temporary Db closes its file at the end of this statement, so the test holds no handle on
  // office.db while the next run tries to replace it.
  const uint64_t before = Db(m_dir.file("office.db")).checksum();

  std::vector<std::string> other = args;
  // Another seed and password, so that a file replaced in spite of the refusal would have a
  // different checksum.
  other.insert(other.end(), {"--seed", "99", "--demo-password", "changed-pass"});
  const ProgramRun refused = runDemodata(m_dir.path(), other);
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
  EXPECT_EQ(Db(m_dir.file("office.db")).checksum(), before);
  // Also shows that the refused run left no half-written file under another name.
  EXPECT_EQ(files(), std::vector<std::string>{"office.db"});

  // The arguments are otherwise those just refused, so success here comes from --force alone. The
  // changed password in the table then proves that the content is new.
  other.push_back("--force");
  ASSERT_EQ(runDemodata(m_dir.path(), other).exitCode, 0);
  EXPECT_EQ(Db(m_dir.file("office.db")).count("SELECT count(*) FROM backend_MemberManagement_ToolUser "
                                            "WHERE Account='demo' AND Password='changed-pass'"),
            1);
  EXPECT_EQ(files(), std::vector<std::string>{"office.db"});
}

TEST_F(DemodataCliTest, RejectsBadOptionsWithoutWritingAFile) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each row adds its options to a valid --statistics stats.db, so the added part is what gets
  // refused. Twelve months from 2030-06 would run to 2031-05, past the limit in the message, and
  // the last row names the statistics file again for --office.
  const Case kCases[] = {
      {{"--from", "2016-13"}, "is not a month"},
      {{"--from", "2016/06"}, "is not a month"},
      {{"--from", "2014-12"}, "--from must lie"},
      {{"--months", "0"}, "--months"},
      {{"--from", "2030-06", "--months", "12"}, "end by 2030-12"},
      {{"--scale", "huge"}, "unknown scale"},
      {{"--pay-rows-per-month", "-5"}, "--pay-rows-per-month"},
      {{"--tables-until", "2031-01"}, "--tables-until"},
      {{"--office", "stats.db"}, "same file"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args{"--statistics", "stats.db"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun run = runDemodata(m_dir.path(), args);
    EXPECT_NE(run.exitCode, 0) << c.args[0];
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.args[0] << ": " << run.output;
    // The cases share one folder, so a file left by one of them would also make the later ones
    // fail.
    EXPECT_TRUE(files().empty()) << c.args[0];
  }
  // These options are valid, but with neither --statistics nor --office the program has no file to
  // produce, which it must report as an error.
  const ProgramRun nothing = runDemodata(m_dir.path(), {"--scale", "small"});
  EXPECT_NE(nothing.exitCode, 0);
  EXPECT_NE(nothing.output.find("nothing to write"), std::string::npos) << nothing.output;
}

// docs/schema is the generator's --print-schema output; a changed table
// description without regenerated scripts fails here.
TEST_F(DemodataCliTest, TheCommittedSchemaScriptsAreTheGeneratorsOutput) {
  // Two databases in four dialects, less the one combination skipped below, make seven scripts.
  for (const char* db : {"statistics", "office"})
    for (const char* dialect : {"sqlite", "postgresql", "sqlserver", "postgresql-partitioned"}) {
      if (std::string(dialect) == "postgresql-partitioned" && std::string(db) == "office") continue;  // the plain one
      const std::string name = std::string(db) + "-" + dialect + ".sql";
      ASSERT_EQ(runDemodata(m_dir.path(), {"--print-schema", dialect, "--database", db, "--schema-out", name}).exitCode, 0);
      // The texts are compared whole, so a change of spacing or order in the generator's output
      // also calls for new committed scripts.
      std::ifstream fresh(m_dir.file(name)), committed(std::string(KORVEX_SOURCE_DIR) + "/docs/schema/" + name);
      ASSERT_TRUE(committed.good()) << name << " is missing from docs/schema";
      std::stringstream a, b;
      a << fresh.rdbuf();
      b << committed.rdbuf();
      EXPECT_EQ(a.str(), b.str()) << name << " differs: rebuild the korvex-demodata-schema target";
    }
}

// The SQLite script builds a month's tables that take the generator's rows.
TEST_F(DemodataCliTest, TheSqliteScriptCreatesTablesOfTheGeneratedShape) {
  std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/docs/schema/statistics-sqlite.sql");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string script = ss.str();
  // The placeholder is 8 characters long, hence the fixed length. The loop ends because the text
  // put in does not contain the placeholder again.
  for (size_t at; (at = script.find("{YYYY_M}")) != std::string::npos;) script.replace(at, 8, "2016_7");
  ASSERT_EQ(runDemodata(m_dir.path(), {"--scale", "small", "--months", "1", "--from", "2016-07", "--tables-until",
                                       "2016-07", "--statistics", "gen.db"})
                .exitCode,
            0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(m_dir.file("script.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // Running it again keeps what exists.
  ASSERT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // Attaching the generated file to the script's database lets one statement copy a table across,
  // with no need to read the rows in the test.
  const std::string attach = "ATTACH '" + m_dir.file("gen.db").string() + "' AS gen;";
  ASSERT_EQ(sqlite3_exec(db, attach.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  for (const char* t : {"user_log_pay_2016_7", "user_log_lobby_2016_7", "user_log_LingYuanGou_2016_7", "user_log_match",
                        "user_log_pay_2015_11", "System_Info_Log", "xAccount_tab"}) {
    // SELECT * fills the columns by position, so the copy succeeds only if both tables have the
    // same number of columns and the rows pass the script table's constraints. July's match rows
    // go to the bare user_log_match, as that log has no table for the month.
    const std::string copy = std::string("INSERT INTO main.") + t + " SELECT * FROM gen." + t + ";";
    EXPECT_EQ(sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &err), SQLITE_OK) << t << ": " << (err ? err : "");
    // SQLite allocates the message and the caller frees it; freeing null does nothing. The pointer
    // is cleared so that a later success does not print an old message.
    sqlite3_free(err);
    err = nullptr;
  }
  sqlite3_close(db);
}

// The PostgreSQL scripts on a real server: loaded twice for two months,
// SQL Server's PATINDEX rules, and statements shaped like the server's,
// with its bound value types, through the server's own ODBC client.
class DemodataPostgresTest : public ::testing::Test {
 protected:
  // One server serves the whole suite, and rows written by one test stay for the others. A new
  // test should therefore use tables, or a schema, that no other test counts.
  static void SetUpTestSuite() {
    s_cluster = std::make_unique<kxtest::PostgresCluster>();
    try {
      s_cluster->start();
      // The statistics script creates the fixed tables as well as a month's, so the second round
      // meets tables that already exist and must leave them alone.
      for (const char* month : {"2016_8", "2016_9"}) s_cluster->runSql(script("statistics-postgresql.sql", month));
      s_cluster->runSql(script("office-postgresql.sql", ""));
    } catch (const std::exception& e) {
      // The reason is kept instead of thrown on, and SetUp then fails each test with it, so a
      // server that did not start shows its own message and not a row of failed queries.
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() { s_cluster.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_error.empty()) << s_error;
  }
  // Pinned so that the times at() reads from text do not depend on the zone of the machine that
  // runs the tests.
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};

  static std::string script(const char* name, const std::string& month) {
    std::ifstream in(std::string(KORVEX_SOURCE_DIR) + "/docs/schema/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (size_t at; (at = text.find("{YYYY_M}")) != std::string::npos;) text.replace(at, 8, month);
    return text;
  }
  // A text that cannot be read is reported but the test goes on, since gtest's ASSERT macros need
  // a function that returns void.
  static zelk::Time at(const wchar_t* text) {
    zelk::Time t;
    EXPECT_TRUE(t.convertFromString(text));
    return t;
  }
  // The first column of every row, as text.
  static std::vector<std::string> column(zelk::AdoDatabase& db, const zelk::String& sql, const zelk::AdoParams& params,
                                         const wchar_t* name) {
    zelk::AdoRecordset rs;
    db.execute(sql, params, rs);
    std::vector<std::string> out;
    // moveFirst is called only when there is a row; an empty result gives an empty list.
    if (!rs.isEof()) rs.moveFirst();
    for (; !rs.isEof(); rs.moveNext()) {
      zelk::String v;
      rs.getFieldValue(name, v);
      out.push_back(zelk::StringHelper::wideToUtf8(v));
    }
    return out;
  }

  static std::unique_ptr<kxtest::PostgresCluster> s_cluster;
  static std::string s_error;
};
std::unique_ptr<kxtest::PostgresCluster> DemodataPostgresTest::s_cluster;
std::string DemodataPostgresTest::s_error;

TEST_F(DemodataPostgresTest, PatindexFollowsSqlServersRules) {
  struct Case {
    const char* pattern;
    const char* value;
    const char* expected;  // "" for NULL
  };
  // In "%kiss%" against hollin_kiss_1 the k is the 8th character, so the answer is 8. In xaab the
  // a at position 2 is followed by another a, so the search has to go on to 3. A missing match
  // gives 0, but a NULL value gives NULL, which runSql shows as an empty text.
  const Case kCases[] = {
      {"hollin_kiss_%", "hollin_kiss_1.2", "1"},      // anchored at the first character
      {"hollin_kiss_%", "hollinXkiss-1", "1"},        // '_' is any one character
      {"hollin_kiss_%", "xhollin_kiss_1", "0"},
      {"hollin_kiss_%", "hollin_kiss", "0"},          // '_' needs a character
      {"hollin_sports_tv_v2_%", "hollin_sports_tv_v2_2.1", "1"},
      {"hollin_sports_tv_v2_%", "hollin_kiss_1.2", "0"},
      {"%kiss%", "hollin_kiss_1", "8"},               // a leading '%' searches: the 1-based position
      {"%ab%", "xaab", "3"},
      {"%k_ss", "hollin_kiss", "8"},                  // without a trailing '%' the match runs to the end
      {"%k_ss", "hollin_kiss_", "0"},
      {"a\\%", "a\\b", "1"},                        // no escape character
      {"%", "a", "1"},
      {"%", "", "0"},
      {"hollin_kiss_%", nullptr, ""},
  };
  for (const Case& c : kCases) {
    // The value is pasted into the statement as a literal, so a case must not hold a single quote.
    // A null pointer becomes the bare word NULL, without quotes.
    const std::string value = c.value ? "'" + std::string(c.value) + "'" : "NULL";
    EXPECT_EQ(s_cluster->runSql("SELECT PATINDEX('" + std::string(c.pattern) + "', " + value + ")"), c.expected)
        << c.pattern << " in " << (c.value ? c.value : "NULL");
  }
  // The scripts ran twice (two months): the fixed tables were kept, the monthly ones added.
  EXPECT_EQ(s_cluster->runSql("SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND tablename LIKE 'user_log_%'"),
            "10");
}

TEST_F(DemodataPostgresTest, StatementsWithTheServersBoundTypesRunOnTheSchema) {
  // The rows are picked so that the queries below have something to leave out: two products, two
  // goods ids on the order rows, a guest login beside the ordinary ones, and one activated card
  // beside one that is not. The expected results count on these being the only rows in their
  // tables.
  s_cluster->runSql(
      "INSERT INTO user_log_pay_2016_8 (EventTime, EventType, EventName, EventState, UserId, Phone, Channel, Version,"
      " GoodsId, GoodsName, GoodsPrice, IsFirst) VALUES"
      " ('2016-08-01 10:00:00', 'Pay', 'KORU', 'Finish', 'u1', '', 'pelvaro-xiaomi', 'hollin_kiss_1.2', '721', 'KORU篮球周卡', 600, 1),"
      " ('2016-08-02 10:00:00', 'Pay', 'BuyDiamond', 'Finish', 'u2', '', 'v5-huawei', 'hollin_sports_tv_v2_2.0', '501', '10钻石', 1000, 1);"
      "INSERT INTO user_log_LingYuanGou_2016_8 (EventTime, EventState, UserId, VipLevel, GoodsId) VALUES"
      " ('2016-08-03 12:00:00', 'Watch', 'u1', '0', 0), ('2016-08-03 12:01:00', 'Order', 'u1', '0', 801),"
      " ('2016-08-03 12:02:00', 'Order', 'u2', '1', 802);"
      "INSERT INTO user_log_lobby_2016_8 (EventTime, EventName, UserId, MacAddress) VALUES"
      " ('2016-08-04 09:00:00', 'Login', 'u1', 'AA'), ('2016-08-04 10:00:00', 'Login', 'u1', 'AA'),"
      " ('2016-08-04 11:00:00', 'Login', 'u2', 'BB'), ('2016-08-04 12:00:00', 'Guest Login', NULL, 'CC');"
      "INSERT INTO backend_xCardBatch_tab (batchName, headNum) VALUES ('钻石礼品卡第一批', 'KD01');"
      "INSERT INTO backend_xCard_tab (cardNum, activation, headNum, operatTime) VALUES"
      " ('KD010000000001', 1, 'KD01', '2016-08-05 10:00:00'), ('KD010000000002', 0, 'KD01', '2016-08-05 11:00:00');");
  // A connection separate from the one behind runSql, so the statements go through the server's
  // client and see the rows as committed data.
  zelk::AdoDatabase db(zelk::currentThreadId());
  ASSERT_TRUE(db.open(L"File Name=" + zelk::StringHelper::utf8ToWide(s_cluster->udlPath())));
  using P = zelk::AdoParams;
  using S = zelk::String;

  // Pay behaviour: time bounds as instants, a text user id, goods ids as texts, the product filter.
  EXPECT_EQ(column(db,
                   L"SELECT EventTime,UserId FROM user_log_pay_2016_8 WHERE EventType = 'Pay' AND Channel <> ''"
                   L" AND UserId = ? AND EventTime >= ? AND EventTime <= ? AND GoodsId in ('721','722') " +
                       kx::productFilter(4) + L" order by EventTime DESC",
                   P{S(L"u1"), at(L"2016-08-01 00:00:00"), at(L"2016-08-31 23:59:59")}, L"EventTime"),
            std::vector<std::string>{"2016-08-01 10:00:00"});
  // The other product and no user condition: of the two pay rows only u2's has a version beginning
  // with hollin_sports_tv_v2_, so u1 has to be missing from the answer.
  EXPECT_EQ(column(db, L"SELECT UserId FROM user_log_pay_2016_8 WHERE EventType = 'Pay' " + kx::productFilter(3), {}, L"UserId"),
            std::vector<std::string>{"u2"});
  // Zero-price purchases of one goods id (an integer) or the offer page.
  EXPECT_EQ(column(db,
                   L"SELECT * FROM user_log_LingYuanGou_2016_8 WHERE EventTime > ? AND EventTime < ?"
                   L" AND (GoodsId = ? OR GoodsId = 0) order by UserId DESC, EventState DESC",
                   P{at(L"2016-08-01 00:00:00"), at(L"2016-08-31 23:59:59"), int32_t{801}}, L"EventState"),
            (std::vector<std::string>{"Watch", "Order"}));  // one user's two rows: the order is the second key's
  // Active users of a day: the largest ID per user.
  EXPECT_EQ(column(db,
                   L"SELECT count(*) AS INFOCOUNT FROM user_log_lobby_2016_8 WHERE ID IN (SELECT max(ID) FROM"
                   L" user_log_lobby_2016_8 WHERE EventName <> 'Guest Login' AND EventTime >= ? AND EventTime < ? GROUP BY UserId)",
                   P{at(L"2016-08-04 00:00:00"), at(L"2016-08-04 23:59:59")}, L"INFOCOUNT"),
            std::vector<std::string>{"2"});
  // The device insert with its bound types; the database assigns the ID.
  zelk::AdoRecordset insert;
  // The values are bound by position, so their order has to follow the column list. ID is not in
  // the list, and the 1 in the check below comes from the database.
  db.execute(L"INSERT INTO xAccount_tab (Eth0Mac, WifiMac, DeviceID, activeTime, activeDays, saving) VALUES (?,?,?,?,?,?)",
             P{S(L"0000000000000000"), S(L"AABBCCDDEEFF0000"), S(L"XXXXXXXXXXXXXXXX"), at(L"2016-08-06 08:00:00"), int32_t{0},
               int32_t{0}},
             insert);
  // Read back over the other connection, which shows that the insert was committed. runSql
  // separates the columns of a row with a bar.
  EXPECT_EQ(s_cluster->runSql("SELECT ID, WifiMac, activeTime FROM xAccount_tab"), "1|AABBCCDDEEFF0000|2016-08-06 08:00:00");
  // Card query: the activation state as an integer, the batch by name.
  EXPECT_EQ(column(db,
                   L"SELECT * FROM backend_xCard_tab WHERE cardNum <> '' AND headNum = (select headNum from"
                   L" backend_xCardBatch_tab where batchName = ?) AND activation = ? order by operatTime desc",
                   P{S(L"钻石礼品卡第一批"), int32_t{1}}, L"cardNum"),
            std::vector<std::string>{"KD010000000001"});
}

// The partitioned layout: rows land in the month of their EventTime, a row
// written straight into a month takes the family's next ID, a month refuses
// another month's row, and an old month leaves in one statement. In a schema
// of its own beside the plain tables of the suite.
TEST_F(DemodataPostgresTest, PartitionedFamiliesRouteRowsByMonth) {
  kxtest::TempDir dir("korvex_parts");
  ::chmod(dir.path().c_str(), 0755);
  // The first script is the one with the partitioned families, the second holds the months of a
  // range. They are loaded in this order because a partition can only be attached to a parent that
  // exists.
  ASSERT_EQ(runDemodata(dir.path().string(), {"--print-schema", "postgresql-partitioned", "--schema-out", "parts.sql"}).exitCode, 0);
  ASSERT_EQ(runDemodata(dir.path().string(), {"--print-schema", "postgresql-partitioned", "--month-range",
                                              "2015-10..2016-09", "--schema-out", "months.sql"})
                .exitCode,
            0);
  // Goes before each statement on these tables. The suite's plain tables in public have some of
  // the same names, such as user_log_pay_2016_8, and without this search path the statements would
  // reach those. The raised message level keeps out the notices about objects that already exist
  // on the second load.
  const std::string in = "SET client_min_messages = warning; SET search_path TO parts, public; ";
  s_cluster->runSql("CREATE SCHEMA IF NOT EXISTS parts");
  for (int i = 0; i < 2; ++i)  // twice: every statement keeps what exists
    for (const char* file : {"parts.sql", "months.sql"}) s_cluster->runSql(in + kxtest::readFile(dir.file(file)));

  // tableoid is the table that physically holds a row, even when the row is read through the
  // parent. As a regclass it prints the bare name, because parts is on the search path.
  auto where = [&](const std::string& table, const std::string& time) {
    return s_cluster->runSql(in + "SELECT tableoid::regclass FROM " + table + " WHERE EventTime = '" + time + "'");
  };
  // The last second of July and the first of August lie on either side of a partition bound, which
  // shows that the upper bound is exclusive. The row of June 2015 is older than any month table
  // and goes to the oldest one.
  s_cluster->runSql(in + "INSERT INTO user_log_pay_months (EventTime, UserId) VALUES ('2015-06-01 08:00:00', 'old'),"
                         " ('2016-07-31 23:59:59', 'july'), ('2016-08-01 00:00:00', 'august')");
  EXPECT_EQ(where("user_log_pay_months", "2015-06-01 08:00:00"), "user_log_pay_2015_11");
  EXPECT_EQ(where("user_log_pay_months", "2016-07-31 23:59:59"), "user_log_pay_2016_7");
  EXPECT_EQ(where("user_log_pay_months", "2016-08-01 00:00:00"), "user_log_pay_2016_8");
  // Months before the family's first have no table of their own: those rows are the older table's.
  EXPECT_EQ(s_cluster->runSql(in + "SELECT count(*) FROM pg_tables WHERE schemaname = 'parts' AND tablename IN"
                                   " ('user_log_pay_2015_10', 'user_log_match_2016_7', 'user_log_lobby_2015_10')"),
            "1");
  // The older match table is not a partition: it holds rows of its family's first month as well.
  EXPECT_EQ(s_cluster->runSql(in + "SELECT relispartition FROM pg_class WHERE oid = 'user_log_match'::regclass"), "f");
  // The time falls in August, which has a monthly match table, but the row is written to the old
  // table by name and has to stay there.
  s_cluster->runSql(in + "INSERT INTO user_log_match (EventTime, UserId) VALUES ('2016-08-05 10:00:00', 'old-server')");
  EXPECT_EQ(where("user_log_match", "2016-08-05 10:00:00"), "user_log_match");

  // Straight into a month, as the tests and loaders write: the family's sequence gives the ID.
  s_cluster->runSql(in + "INSERT INTO user_log_pay_2016_8 (EventTime, UserId) VALUES ('2016-08-02 09:00:00', 'direct')");
  // The three rows routed through the parent took IDs 1 to 3, so the next one is 4. A sequence of
  // the month's own would have given a smaller number.
  EXPECT_EQ(s_cluster->runSql(in + "SELECT max(ID) FROM user_log_pay_months WHERE UserId = 'direct'"), "4");
  // Empty means that nothing was thrown, which keeps a row wrongly accepted apart from an error
  // with some other message.
  std::optional<std::string> refused;
  try {
    s_cluster->runSql(in + "INSERT INTO user_log_pay_2016_8 (EventTime) VALUES ('2016-09-01 00:00:00')");
  } catch (const std::exception& e) {
    refused = e.what();
  }
  ASSERT_TRUE(refused.has_value()) << "a September row went into August";
  EXPECT_NE(refused->find("partition constraint"), std::string::npos) << *refused;

  // An old month leaves the family in one statement and keeps its rows.
  s_cluster->runSql(in + "ALTER TABLE user_log_pay_months DETACH PARTITION user_log_pay_2016_7");
  // Four rows had gone in and July's left with its table, so three remain; the refused September
  // row is not among them.
  EXPECT_EQ(s_cluster->runSql(in + "SELECT count(*) FROM user_log_pay_months"), "3");
  EXPECT_EQ(s_cluster->runSql(in + "SELECT UserId FROM user_log_pay_2016_7"), "july");
  // CASCADE takes the tables along, the detached month included, so the suite's server is left
  // without this layout.
  s_cluster->runSql("DROP SCHEMA parts CASCADE");
}

}  // namespace

namespace {

TEST_F(DemodataCliTest, PrintsTheMonthlyTablesOfAMonthRange) {
  // The range crosses a new year on purpose, so the month has to return to 1 as the year goes up:
  // 2027_11, 2027_12, 2028_1.
  const ProgramRun printed = runDemodata(
      m_dir.path(), {"--print-schema", "sqlite", "--month-range", "2027-11..2028-01", "--schema-out", "months.sql"});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;
  std::ifstream in(m_dir.file("months.sql"));
  // The empty braces make an end-of-stream iterator, so the string takes the whole file with its
  // line breaks.
  const std::string script((std::istreambuf_iterator<char>(in)), {});
  // Run twice: the statements keep what exists.
  for (int i = 0; i < 2; ++i) {
    sqlite3* db = nullptr;
    // Opened and closed in each round, so the second one meets the tables as stored in the file
    // and not as part of the same session.
    ASSERT_EQ(sqlite3_open(m_dir.file("months.db").c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }
  Db db(m_dir.file("months.db"));
  // Four monthly logs over three months, and no fixed tables. Unlike Db::tables(), this count
  // includes SQLite's own tables, so an AUTOINCREMENT column would add sqlite_sequence and raise
  // it to 13.
  EXPECT_EQ(db.count("SELECT count(*) FROM sqlite_master WHERE type='table'"), 4 * 3);
  for (const char* table : {"user_log_pay_2027_11", "user_log_lobby_2027_12", "user_log_LingYuanGou_2028_1",
                            "user_log_match_2028_1"})
    EXPECT_EQ(db.count(std::string("SELECT count(*) FROM sqlite_master WHERE name='") + table + "'"), 1) << table;
  // A range that ends before it starts has to be an error, not an empty script reported as
  // success.
  EXPECT_NE(runDemodata(m_dir.path(), {"--print-schema", "sqlite", "--month-range", "2028-01..2027-11"}).exitCode, 0);
}

}  // namespace
