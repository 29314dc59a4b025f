// The database layer against a real PostgreSQL server through psqlODBC:
// bound text and instants, the text forms of the driver, a server that
// goes away (the statement fails, the probe breaks the connection) and
// comes back (a fresh open, or Korvex_DBConnection's retry, reaches it).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <memory>
#include <optional>

#include "db/ado/ado_database.h"
#include "db/db_connection.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_system.h"
#include "framework/ini_file.h"
#include "service/settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/inspectable_db.h"
#include "tests/support/test_env.h"

using zelk::AdoDatabase;
using zelk::AdoRecordset;
using kxtest::InspectableDb;
using zelk::String;

namespace {

using kxtest::thrownMessage;

// Parses a literal for the tests. An unreadable text records a failure but does not stop the
// caller, which goes on with whatever t then holds.
zelk::Time at(const wchar_t* text) {
  zelk::Time t;
  EXPECT_TRUE(t.convertFromString(text));
  return t;
}

// The tests share one cluster and one table, so a row inserted by one test is there for those run
// after it, and a test that stops the server affects the next. SetUp therefore starts a stopped
// server again, while the log capture and time zone guard are new for each test.
class PostgresTest : public ::testing::Test {
 protected:
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  // An exception from the start or the SQL is kept as text in s_error, and SetUp then fails every
  // test with that text instead of letting them run against a half-built cluster.
  static void SetUpTestSuite() {
    s_cluster = std::make_unique<kxtest::PostgresCluster>();
    try {
      s_cluster->start();
      // The rows differ on purpose: u1 has a NULL note and the other channel, u2 a short note, u3
      // a note of 5000 characters and an event time of exactly midnight.
      s_cluster->runSql(
          "CREATE TABLE user_log_pay_2016_8(UserId text, Channel text, GoodsPrice integer, Ratio float8,"
          " Amount numeric(10,2), EventTime timestamp, Note text);"
          "INSERT INTO user_log_pay_2016_8 VALUES"
          " ('u1', 'pelvaro-tv', 19800, 1.5, 198.00, '2016-08-01 10:00:00', NULL),"
          " ('u2', 'v5-box', 600, 0.25, 6.00, '2016-08-02 11:30:00', '充值'),"
          " ('u3', 'v5-box', 100, 2, 1.00, '2016-08-05 00:00:00', repeat('长', 5000));");
    } catch (const std::exception& e) {
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() { s_cluster.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_error.empty()) << s_error;
    if (!s_cluster->running()) s_cluster->start();  // a test before may have stopped it
    m_url = L"File Name=" + zelk::StringHelper::utf8ToWide(s_cluster->udlPath());
  }

  static std::unique_ptr<kxtest::PostgresCluster> s_cluster;
  static std::string s_error;
  String m_url;
  kxtest::LogCapture m_log;
};

std::unique_ptr<kxtest::PostgresCluster> PostgresTest::s_cluster;
std::string PostgresTest::s_error;

TEST_F(PostgresTest, BoundTextAndInstantsSelectRowsReadInTheirTextForm) {
  AdoDatabase db(zelk::currentThreadId());
  ASSERT_TRUE(db.open(m_url)) << (m_log.errors().empty() ? "" : zelk::toUtf8(m_log.errors().back()));
  AdoRecordset rs;
  // The channel drops u1. Both v5-box rows lie between the two instants and cost more than 50, so
  // u2 (600) and u3 (100) remain, and the descending order puts u3 first.
  db.execute(L"SELECT UserId, GoodsPrice, Ratio, Amount, EventTime, Note FROM user_log_pay_2016_8"
             L" WHERE Channel = ? AND EventTime >= ? AND EventTime <= ? AND GoodsPrice > ? ORDER BY EventTime DESC",
             {String(L"v5-box"), at(L"2016-08-02 00:00:00"), at(L"2016-08-05 23:59:59"), int32_t{50}}, rs);
  struct Row {
    std::string userId, price, ratio, amount, time;
    size_t noteLength;
  };
  std::vector<Row> got;
  if (!rs.isEof()) rs.moveFirst();
  for (; !rs.isEof(); rs.moveNext()) {
    Row r;
    String v;
    // The server reports lower-case names; the query operations ask in their own case.
    rs.getFieldValue(L"UserId", v), r.userId = zelk::toUtf8(v);
    rs.getFieldValue(L"GoodsPrice", v), r.price = zelk::toUtf8(v);
    rs.getFieldValue(L"Ratio", v), r.ratio = zelk::toUtf8(v);
    rs.getFieldValue(L"Amount", v), r.amount = zelk::toUtf8(v);
    rs.getFieldValue(L"EventTime", v), r.time = zelk::toUtf8(v);
    EXPECT_FALSE(rs.isNilFieldValue("Note"));
    rs.getFieldValue(L"Note", v), r.noteLength = v.size();
    // The same column is read a second time as a number, which must agree with its text form.
    int price = 0;
    rs.getFieldValue(L"GoodsPrice", price);
    EXPECT_EQ(std::to_string(price), r.price);
    got.push_back(r);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].userId, "u3");
  // A float8 that is whole comes without a decimal point, whereas numeric(10,2) keeps its two
  // decimals: Amount of u2 is "6.00", not "6".
  EXPECT_EQ(got[0].ratio, "2");
  // Midnight keeps its time part; it is not shortened to the bare date.
  EXPECT_EQ(got[0].time, "2016-08-05 00:00:00");
  EXPECT_EQ(got[0].noteLength, 5000u);  // read in several pieces
  EXPECT_EQ(got[1].userId, "u2");
  EXPECT_EQ(got[1].price, "600");
  EXPECT_EQ(got[1].ratio, "0.25");
  EXPECT_EQ(got[1].amount, "6.00");
  EXPECT_EQ(got[1].time, "2016-08-02 11:30:00");

  AdoRecordset nullRow;
  db.execute(L"SELECT Note FROM user_log_pay_2016_8 WHERE UserId = ?", {String(L"u1")}, nullRow);
  EXPECT_TRUE(nullRow.isNilFieldValue("note"));

  // Written through bound values, as the device insert does: the server stores what was bound.
  AdoRecordset insert;
  // The user id carries a quote and a DROP TABLE. Pasted into the statement it would end the
  // literal; bound, it is plain data, and the SELECT below can still read the table and find the
  // row.
  db.execute(L"INSERT INTO user_log_pay_2016_8(UserId, Channel, EventTime) VALUES(?, ?, ?)",
             {String(L"新用户'); DROP TABLE user_log_pay_2016_8; --"), String(L"频道"), at(L"2016-08-03 08:05:03")}, insert);
  EXPECT_TRUE(insert.isEof());
  EXPECT_EQ(s_cluster->runSql("SELECT Channel || ' ' || EventTime FROM user_log_pay_2016_8 WHERE UserId LIKE '新用户%'"),
            "频道 2016-08-03 08:05:03");
}

// Rows are read in blocks: a result of several blocks (the last one short),
// with NULLs and texts longer than their column's buffer in the middle of a
// block, gives every row as it is stored.
TEST_F(PostgresTest, RowsReadInBlocksAreEachTheRowStored) {
  // The CASE tests 97 before 13, so n = 1261 (13 * 97) is a long text and not NULL. The checks in
  // the loop branch in the same order and must change together with this statement.
  s_cluster->runSql(
      "CREATE EXTENSION IF NOT EXISTS citext;"
      "CREATE TABLE blocks(n integer, t citext, r float8, ts timestamp);"
      "INSERT INTO blocks SELECT n,"
      " CASE WHEN n % 97 = 0 THEN repeat('长', 600 + n) WHEN n % 13 = 0 THEN NULL ELSE 'v' || n END,"
      " CASE WHEN n % 17 = 0 THEN NULL ELSE n / 4.0 END,"
      " timestamp '2016-08-01 00:00:00' + n * interval '1 minute' FROM generate_series(1, 2500) AS n;");
  AdoDatabase db(zelk::currentThreadId());
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  db.execute(L"SELECT n, t, r, ts FROM blocks ORDER BY n", {}, rs);
  int n = 0;
  if (!rs.isEof()) rs.moveFirst();
  for (; !rs.isEof(); rs.moveNext()) {
    ++n;
    int got = 0;
    rs.getFieldValue(L"n", got);
    // Fatal, because every expectation below is computed from n: one lost or repeated row would
    // make all later rows fail too.
    ASSERT_EQ(got, n);
    String t, r, ts;
    if (n % 97 == 0) {
      rs.getFieldValue(L"t", t);
      EXPECT_EQ(t, String(static_cast<size_t>(600 + n), L'长')) << "row " << n;
    } else if (n % 13 == 0) {
      EXPECT_TRUE(rs.isNilFieldValue("t")) << "row " << n;
    } else {
      rs.getFieldValue(L"t", t);
      EXPECT_EQ(t, L"v" + std::to_wstring(n)) << "row " << n;
    }
    if (n % 17 == 0) {
      EXPECT_TRUE(rs.isNilFieldValue("r")) << "row " << n;
    } else {
      rs.getFieldValue(L"r", r);
      // Quarters are exact in binary floating point, so the values can be compared for equality
      // without a tolerance.
      EXPECT_EQ(std::stod(zelk::toUtf8(r)), n / 4.0) << "row " << n;
    }
    rs.getFieldValue(L"ts", ts);
    // One minute per row: row 2500 is 41 h 40 min after the start, 2016-08-02 17:40:00.
    const zelk::Time expected(at(L"2016-08-01 00:00:00").seconds() + 60 * n);
    EXPECT_EQ(ts, expected.convertToString()) << "row " << n;
  }
  // Catches a short last block being dropped, which the checks inside the loop would not notice.
  EXPECT_EQ(n, 2500);
  s_cluster->runSql("DROP TABLE blocks;");
}

TEST_F(PostgresTest, StoppedServerFailsTheStatementAndTheProbeBreaksTheConnection) {
  InspectableDb db(zelk::currentThreadId());
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  db.execute(L"SELECT count(*) AS n FROM user_log_pay_2016_8", {}, rs);
  EXPECT_FALSE(db.isInvalid());

  s_cluster->stop();
  // An empty optional means nothing was thrown, so the ASSERT below has to come before the message
  // is dereferenced.
  std::optional<String> message = thrownMessage([&] { db.execute(L"SELECT UserId FROM user_log_pay_2016_8", {}, rs); });
  ASSERT_TRUE(message.has_value());
  EXPECT_TRUE(message->starts_with(L"_Connection.Execute('SELECT UserId FROM user_log_pay_2016_8'): SQLSTATE "))
      << zelk::toUtf8(*message);
  // Asked before isInvalid(): the failed statement leaves the connection waiting for a probe, and
  // the broken state is checked after that.
  EXPECT_TRUE(db.needsProbe());
  EXPECT_TRUE(db.isInvalid());
  EXPECT_TRUE(db.broken());

  // Back again: the broken connection stays broken until it is opened anew.
  s_cluster->start();
  EXPECT_TRUE(db.isInvalid());
  ASSERT_TRUE(db.open(m_url));
  EXPECT_FALSE(db.isInvalid());
  AdoRecordset again;
  db.execute(L"SELECT count(*) AS n FROM user_log_pay_2016_8 WHERE Channel = ?", {String(L"v5-box")}, again);
  int n = 0;
  again.getFieldValue(L"n", n);
  // The fixture's u2 and u3 are the two v5-box rows; the lower bound leaves room for rows added by
  // other tests.
  EXPECT_GE(n, 2);
  // While it was down, opening failed with the driver's words and a log line.
  s_cluster->stop();
  // Drops what the failed statement above may have logged, so that the count of one below is about
  // the failed open alone.
  m_log.clear();
  EXPECT_FALSE(db.open(m_url));
  const std::vector<String> errors = m_log.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(L"_Connection.Open(" + m_url + L"): SQLSTATE ")) << zelk::toUtf8(errors[0]);
  s_cluster->start();
}

TEST_F(PostgresTest, ConnectionRetriesOnAFreshConnectionAfterARestart) {
  SetIniPathForTesting(s_cluster->folder() + "/KorvexSvr.ini");
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk when readServerSettings() runs on the next line.
  std::ofstream(s_cluster->folder() + "/KorvexSvr.ini") << "[Database]\nKorvex=" << s_cluster->udlPath() << "\n";
  Korvex_DBConnection db(zelk::currentThreadId(), readServerSettings().database, L"Korvex.udl");
  String error = L"0";
  AdoRecordset rs;
  // Makes sure a connection is in use before the restart; without it the later statement could
  // simply open its first one and no retry would be tested.
  db.execute(error, L"SELECT 1 AS one", {}, rs);
  EXPECT_EQ(error, L"0");

  s_cluster->restart();  // the server forgets the connection
  AdoRecordset after;
  EXPECT_EQ(db.execute(error, L"SELECT UserId FROM user_log_pay_2016_8 WHERE UserId = ?", {String(L"u2")}, after), 0);
  String id;
  after.getFieldValue(L"UserId", id);
  EXPECT_EQ(id, L"u2");
  // Answered on the second attempt: the failure is in the log, not in the error text.
  EXPECT_EQ(error, L"0");
  const std::vector<String> errors = m_log.errors();
  // One entry means one failed attempt. The message quotes the statement with its placeholder, not
  // the bound u2.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(L"_Connection.Execute('SELECT UserId FROM user_log_pay_2016_8 WHERE UserId = ?'): "))
      << zelk::toUtf8(errors[0]);
}

TEST_F(PostgresTest, AStatementPastTheTimeOutIsStoppedAndTheConnectionGoesOn) {
  AdoDatabase db(zelk::currentThreadId());
  // One second against a sleep of thirty: the statement can end in time only by being stopped.
  db.setQueryTimeout(1);
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  try {
    db.execute(L"SELECT pg_sleep(30) AS slept", {}, rs);
    ADD_FAILURE() << "not stopped";
  } catch (const zelk::Exception& e) {
    EXPECT_EQ(e.code(), AdoDatabase::kTimedOut);
    EXPECT_TRUE(e.message().ends_with(L"Query timeout expired. The statement ran past QueryTimeout = 1 s and was stopped."))
        << zelk::toUtf8(e.message());
  }
  // Unlike a stopped server, a time-out leaves the connection valid, and the next statement runs
  // on it without a new open.
  EXPECT_FALSE(db.isInvalid());
  AdoRecordset next;
  db.execute(L"SELECT UserId FROM user_log_pay_2016_8 WHERE UserId = ?", {String(L"u3")}, next);
  String id;
  next.getFieldValue(L"UserId", id);
  EXPECT_EQ(id, L"u3");
}

TEST_F(PostgresTest, RefusedLoginIsLoggedWithoutThePassword) {
  // The wrong password contains the real one, so the check below that the log lacks the real
  // password also fails if the wrong one is logged.
  const std::string wrong = "not-the-" + s_cluster->password();
  const std::string udl = s_cluster->writeUdl("wrong.udl", s_cluster->initString(wrong));
  AdoDatabase db(zelk::currentThreadId());
  EXPECT_FALSE(db.open(L"File Name=" + zelk::StringHelper::utf8ToWide(udl)));
  const std::vector<String> errors = m_log.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains(L"password authentication failed")) << zelk::toUtf8(errors[0]);
  EXPECT_FALSE(errors[0].contains(zelk::StringHelper::utf8ToWide(s_cluster->password())));
  EXPECT_TRUE(db.isInvalid());
}

}  // namespace
