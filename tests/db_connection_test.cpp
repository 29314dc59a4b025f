// Korvex_DBConnection over real SQLite files: which Data Link file the ini
// names, reopening a lost connection at most once per ReattemptTime, the
// execute that reopens and retries once, and the connection check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "db/db_connection.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "framework/zelk_system.h"
#include "framework/ini_file.h"
#include "service/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

using zelk::AdoFault;
using zelk::AdoRecordset;
using zelk::String;

namespace {

const String kConnectionFailed = L"数据库连接失败";

// The fault hook of the running test, given to each connection it makes.
zelk::AdoDatabase::FaultHook g_testHook;

// A connection whose millisecond clock the test sets.
class ClockedConnection : public Korvex_DBConnection {
 public:
  explicit ClockedConnection(const wchar_t* defaultFile = L"Korvex.udl")
      : Korvex_DBConnection(zelk::currentThreadId(), readServerSettings().database, defaultFile) {
    setFaultHook(g_testHook);
  }
  uint32_t clockMs() const override { return m_now; }
  void setClock(uint32_t now) { m_now = now; }
  uint32_t reattemptTime() const { return m_reattemptTime; }

 private:
  uint32_t m_now = 0;
};

void createDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(7);", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class DbConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(m_udl) << "[oledb]\nProvider=SQLite;Data Source=stats.db\n";
    SetIniPathForTesting(m_dir.file("KorvexSvr.ini"));
    writeIni("[Database]\nReattemptTime=1000\nKorvex=" + m_udl + "\n");
    g_testHook = [this](const String& sql) {
      m_statements.push_back(sql);
      if (m_onStatement) return m_onStatement(sql);
      return AdoFault::None;
    };
  }
  void TearDown() override { g_testHook = nullptr; }
  void writeIni(const std::string& text) { std::ofstream(m_dir.file("KorvexSvr.ini")) << text; }
  size_t openFailures() const {
    const std::vector<String> errors = m_log.errors();
    return std::count_if(errors.begin(), errors.end(), [](const String& e) { return e.starts_with(L"_Connection.Open("); });
  }
  int readValue(Korvex_DBConnection& db, String& error) {
    AdoRecordset rs;
    db.execute(error, L"SELECT v FROM t", {}, rs);
    int v = 0;
    rs.getFieldValue(L"v", v);
    return v;
  }

  kxtest::TempDir m_dir{"korvex_dbconn"};
  const std::string m_udl = m_dir.file("stats.udl");
  kxtest::LogCapture m_log;
  std::vector<String> m_statements;
  std::function<AdoFault(const String&)> m_onStatement;
};

TEST_F(DbConnectionTest, IniNamesTheDataLinkFile) {
  const String work = CZELKUtility::GetWorkPath();
  struct Case {
    const char* ini;  // nullptr: no ini file at all
    const wchar_t* statistics;
    const wchar_t* office;
  };
  const std::vector<Case> cases = {
      {nullptr, L"/Korvex.udl", L"/Korvex_office.udl"},
      {"[Database]\nReattemptTime=5\n", L"/Korvex.udl", L"/Korvex_office.udl"},
      // Empty: both fall back to Korvex.udl, whatever their own default.
      {"[Database]\nKorvex=\n", L"/Korvex.udl", L"/Korvex.udl"},
      {"[Database]\nKorvex=shared.udl\n", L"/shared.udl", L"/shared.udl"},
      {"[Database]\nKorvex=conf/shared.udl\n", L"/conf/shared.udl", L"/conf/shared.udl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no ini");
    std::filesystem::remove(m_dir.file("KorvexSvr.ini"));
    if (c.ini) writeIni(c.ini);
    EXPECT_EQ(Korvex_DBConnection::makeConnectionString(readServerSettings().database.dataLinkFile, L"Korvex.udl"), L"File Name=" + work + c.statistics);
    EXPECT_EQ(Korvex_DBConnection::makeConnectionString(readServerSettings().database.dataLinkFile, L"Korvex_office.udl"), L"File Name=" + work + c.office);
  }
  // Absolute paths stand as they are: starting with '/', or holding a drive colon.
  for (const char* path : {"/srv/korvex/db.udl", "D:\\Korvex\\db.udl"}) {
    writeIni(std::string("[Database]\nKorvex=") + path + "\n");
    EXPECT_EQ(Korvex_DBConnection::makeConnectionString(readServerSettings().database.dataLinkFile, L"Korvex_office.udl"),
              L"File Name=" + zelk::StringHelper::utf8ToWide(path));
  }
  writeIni("[Database]\nKorvex=" + m_udl + "\n");
  ClockedConnection office(L"Korvex_office.udl");
  EXPECT_EQ(office.dbUrl(), L"File Name=" + zelk::StringHelper::utf8ToWide(m_udl));
}

TEST_F(DbConnectionTest, ReattemptTimeSetting) {
  struct Case {
    const char* ini;
    uint32_t expected;
    size_t warnings;
  };
  for (const Case& c : std::vector<Case>{{"[Database]\n", 60000, 0},
                                         {"[Database]\nReattemptTime=250\n", 250, 0},
                                         {"[Database]\nReattemptTime=0\n", 0, 0},
                                         {"[Database]\nReattemptTime=-5\n", 60000, 1}}) {
    SCOPED_TRACE(c.ini);
    writeIni(c.ini);
    m_log.clear();
    EXPECT_EQ(ClockedConnection().reattemptTime(), c.expected);
    EXPECT_EQ(m_log.warnings().size(), c.warnings);
  }
}

TEST_F(DbConnectionTest, TickReopensAtMostOncePerReattemptTime) {
  ClockedConnection db;  // ReattemptTime 1000; the database file does not exist yet
  struct Step {
    uint32_t clock;
    size_t openFailures;  // so far
  };
  // The clock starts at 0: the first attempt waits until it has passed ReattemptTime.
  for (const Step& s : std::vector<Step>{{0, 0}, {999, 0}, {1000, 1}, {1500, 1}, {1999, 1}, {2000, 2}, {2999, 2}}) {
    db.setClock(s.clock);
    db.tick();
    EXPECT_EQ(openFailures(), s.openFailures) << "clock " << s.clock;
  }
  createDatabase(m_dir.file("stats.db"));
  db.setClock(3000);
  db.tick();
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(openFailures(), 2u);

  // Valid at 3500; the link drops; the probe finds it; no reopening before 4500.
  db.setClock(3500);
  db.tick();
  m_onStatement = [](const String&) { return AdoFault::DropConnection; };
  String error;
  EXPECT_THROW(readValue(db, error), zelk::Exception);  // both attempts fail: the drop hits the reopened one too
  m_onStatement = nullptr;
  db.setClock(4000);
  db.tick();  // the probe fails on the dropped link, and 4000 - 3500 < 1000
  EXPECT_TRUE(db.isInvalid());
  db.setClock(4499);
  db.tick();
  EXPECT_TRUE(db.isInvalid());
  db.setClock(4500);
  db.tick();
  EXPECT_FALSE(db.isInvalid());

  // The clock wraps: the difference still counts.
  db.setClock(0xFFFFFF00u);
  db.tick();
  db.close();
  db.setClock(0x100u);  // 512 ms later
  db.tick();
  EXPECT_TRUE(db.isInvalid());
  db.setClock(0x2E8u);  // 1000 ms later
  db.tick();
  EXPECT_FALSE(db.isInvalid());
}

TEST_F(DbConnectionTest, ExecuteOpensANeverOpenedConnection) {
  createDatabase(m_dir.file("stats.db"));
  ClockedConnection db;
  String error = L"0";
  EXPECT_EQ(readValue(db, error), 7);
  EXPECT_EQ(error, L"0");
  EXPECT_TRUE(m_log.errors().empty());
}

TEST_F(DbConnectionTest, ExecuteRetriesOnceOnAFreshConnection) {
  createDatabase(m_dir.file("stats.db"));
  ClockedConnection db;
  ASSERT_TRUE(db.open(db.dbUrl()));
  const long whistles = zelk::Log::whistleFalseCount();
  int calls = 0;
  // The first attempt loses the link: only a new connection can answer the second.
  m_onStatement = [&](const String&) { return ++calls == 1 ? AdoFault::DropConnection : AdoFault::None; };
  String error = L"0";
  EXPECT_EQ(readValue(db, error), 7);
  const String first =
      L"_Connection.Execute('SELECT v FROM t'): Communication link failure: the connection to the server was lost";
  EXPECT_EQ(error, L"0");  // answered after all: the failure stays in the log only
  EXPECT_EQ(m_log.errors(), std::vector<String>{first});
  EXPECT_EQ(zelk::Log::whistleFalseCount(), whistles + 1);
  EXPECT_EQ(m_statements, (std::vector<String>{L"SELECT v FROM t", L"SELECT v FROM t"}));  // no probe between
  EXPECT_FALSE(db.isInvalid());
}

// Counts to a billion: far longer than the one-second time-out.
const wchar_t* kEndless =
    L"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) SELECT count(*) AS c FROM n";

TEST_F(DbConnectionTest, AStatementPastTheTimeOutFailsOnceNamingTheLimitAndTheRequestType) {
  createDatabase(m_dir.file("stats.db"));
  writeIni("[Database]\nQueryTimeout=1\nKorvex=" + m_udl + "\n");
  ClockedConnection db;
  db.setRequestType(2);
  String error = L"0";
  AdoRecordset rs;
  std::optional<String> thrown;
  try {
    db.execute(error, kEndless, {}, rs);
  } catch (const zelk::Exception& e) {
    thrown = e.message();
  }
  const String message = String(L"_Connection.Execute('") + kEndless +
                         L"'): Query timeout expired. The statement ran past QueryTimeout = 1 s and was stopped."
                         L" (request type 2)";
  EXPECT_EQ(thrown, message);
  EXPECT_EQ(error, message);
  EXPECT_EQ(m_log.errors(), std::vector<String>{message});
  EXPECT_EQ(m_statements, std::vector<String>{kEndless});  // not tried a second time
  // The connection serves the next statement.
  EXPECT_EQ(readValue(db, error), 7);
}

TEST_F(DbConnectionTest, QueryTimeoutSettings) {
  struct Case {
    const char* ini;
    uint32_t seconds;
  };
  for (const Case& c : {Case{"", 120}, Case{"QueryTimeout=0\n", 0}, Case{"QueryTimeout=5\n", 5},
                        Case{"QueryTimeout=-3\n", 120}}) {
    writeIni(std::string("[Database]\n") + c.ini + "Korvex=" + m_udl + "\n");
    ClockedConnection db;
    EXPECT_EQ(db.queryTimeout(), c.seconds) << c.ini;
  }
}

TEST_F(DbConnectionTest, SecondFailureIsThrown) {
  createDatabase(m_dir.file("stats.db"));
  ClockedConnection db;
  const long whistles = zelk::Log::whistleFalseCount();
  String error = L"0";
  AdoRecordset rs;
  std::optional<String> thrown;
  try {
    db.execute(error, L"SELECT nope FROM t", {}, rs);
  } catch (const zelk::Exception& e) {
    thrown = e.message();
    EXPECT_STREQ(e.source(), "Korvex_QueryFromDB");
  }
  const String message = L"_Connection.Execute('SELECT nope FROM t'): SQL logic error: no such column: nope";
  EXPECT_EQ(thrown, message);
  EXPECT_EQ(error, message);
  EXPECT_EQ(m_log.errors(), (std::vector<String>{message, message}));
  EXPECT_EQ(zelk::Log::whistleFalseCount(), whistles + 2);
  EXPECT_EQ(m_statements.size(), 2u);
}

TEST_F(DbConnectionTest, FailedReopenBetweenAttemptsThrowsConnectionFailed) {
  createDatabase(m_dir.file("stats.db"));
  ClockedConnection db;
  m_onStatement = [&](const String&) {
    std::filesystem::rename(m_udl, m_udl + ".gone");  // the server goes and stays away
    m_onStatement = nullptr;
    return AdoFault::DropConnection;
  };
  String error = L"0";
  AdoRecordset rs;
  EXPECT_EQ(kxtest::thrownMessage([&] { db.execute(error, L"SELECT v FROM t", {}, rs); }), kConnectionFailed);
  EXPECT_TRUE(error.starts_with(L"_Connection.Execute('SELECT v FROM t'): Communication link failure")) << zelk::toUtf8(error);
  // A missing Data Link file is one clear line, not an open failure per attempt.
  EXPECT_EQ(openFailures(), 0u);
  const auto missing = [&] {
    const auto errors = m_log.errors();
    return std::count_if(errors.begin(), errors.end(),
                         [](const String& e) { return e.find(L"does not exist") != String::npos; });
  };
  EXPECT_EQ(missing(), 1);
  EXPECT_EQ(m_statements.size(), 1u);
  EXPECT_TRUE(db.isInvalid());
  db.setClock(100000);
  db.tick();
  EXPECT_EQ(missing(), 1);
  // When it is back, the reopening is logged.
  std::filesystem::rename(m_udl + ".gone", m_udl);
  db.setClock(200000);
  db.tick();
  EXPECT_FALSE(db.isInvalid());
  EXPECT_TRUE(m_log.contains(L"database connection opened from"));
}

TEST_F(DbConnectionTest, ConnectionCheckRefusesAnUnusableConnection) {
  ClockedConnection db;
  String error = L"0";
  EXPECT_FALSE(db.checkConnection(error));
  EXPECT_EQ(error, kConnectionFailed);
  EXPECT_EQ(m_log.errors(), std::vector<String>{kConnectionFailed});
  EXPECT_TRUE(m_statements.empty());  // it never reopens nor runs anything

  createDatabase(m_dir.file("stats.db"));
  ASSERT_TRUE(db.open(db.dbUrl()));
  error = L"0";
  EXPECT_TRUE(db.checkConnection(error));
  EXPECT_EQ(error, L"0");
}

}  // namespace
