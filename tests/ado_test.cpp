// zelk::AdoDatabase and zelk::AdoRecordset over real SQLite files: the
// connection flags and the probe, the thread binding, the messages of
// every failure, reading rows (names in any case, NULLs, text forms,
// conversions, a second pass, streaming) and SQL Server's PATINDEX.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "db/ado/ado_client.h"
#include "db/ado/ado_database.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_system.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/inspectable_db.h"
#include "tests/support/test_env.h"

using zelk::AdoDatabase;
using zelk::AdoFault;
using zelk::AdoParams;
using zelk::AdoRecordset;
using kxtest::InspectableDb;
using zelk::String;

namespace {

using kxtest::thrownMessage;

// Drives the client through real SQLite files and compares flags, exact messages and row values
// with what is expected. SetUp builds a database and a Data Link file for each test, then prepares
// a hook that the tests install on their connections before opening them. Statements pass through
// that hook, which records the text and hands back the next queued fault, so a test can make a
// chosen statement fail and count the probes afterwards. A connection belongs to the thread id it
// is constructed with, and results read from it stop working once it is closed or lost.
class AdoTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the other members and destroyed after them. Tests
  // that bind instants as local text thereby run in one fixed zone, whatever the machine uses.
  kxtest::TimeZoneGuard m_tz{"Asia/Shanghai"};
  void SetUp() override {
    // The rows are picked for their edges: 2147483648 is one more than a 32-bit int holds, Note is
    // NULL, then a number padded with blanks, then plain text, and Version appears in both letter
    // cases for the pattern tests.
    kxtest::sqliteExec(m_dir.file("stats.db"),
               "CREATE TABLE pay(UserId TEXT, Channel TEXT, GoodsPrice INTEGER, Ratio REAL, Version TEXT,"
               " EventTime TEXT, Note TEXT);"
               "INSERT INTO pay VALUES('u1', 'pelvaro-tv', 19800, 1.5, 'hollin_kiss_2.1', '2016-08-01 10:00:00', NULL);"
               "INSERT INTO pay VALUES('u2', 'v5-box', 600, 0.25, 'hollin_sports_tv_v2_7', '2016-08-02 11:30:00', ' 42 ');"
               "INSERT INTO pay VALUES('u3', 'other', 2147483648, 2.5, 'HOLLIN_KISS_3', '2016-08-03 00:00:00', 'abc');");
    // The Data Link file as Windows writes it (UTF-16LE with BOM) names the
    // database relative to its own folder.
    std::string udl = "\xFF\xFE";
    // Widens the text to UTF-16LE by hand: the low byte first, then a zero, so '[' becomes 5B 00.
    // This holds for ASCII alone; any other character in the literal would need a real conversion.
    for (char c : std::string("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                              "Provider=SQLite;Data Source=stats.db\r\n")) {
      udl.push_back(c);
      udl.push_back('\0');
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test opens it. Writing a std::string goes by its length, so the zero bytes are
    // written too, and binary mode keeps the line ends as they are.
    std::ofstream(m_dir.file("Korvex.udl"), std::ios::binary) << udl;
    m_url = L"File Name=" + zelk::StringHelper::utf8ToWide(m_dir.file("Korvex.udl").string());
    // Records the statement first and then decides its fate, so statements that are made to fail
    // are in the list as well. Faults are used up from the front, one per statement, and an empty
    // queue lets the statement run. The lambda holds this; the connections that use it are locals
    // of the test bodies and are gone before the fixture.
    m_hook = [this](const String& sql) {
      m_statements.push_back(sql);
      if (m_faults.empty()) return AdoFault::None;
      AdoFault f = m_faults.front();
      m_faults.erase(m_faults.begin());
      return f;
    };
  }

  // The rows of sql as "col=value|..." lines, read with the query operations' loop.
  std::vector<std::string> rows(AdoDatabase& db, const String& sql, const std::vector<const wchar_t*>& columns,
                                const AdoParams& params = {}) {
    // NULL is shown as the word NULL, so an expected line can tell it from an empty text. Columns
    // are read in the order given by the caller, not in that of the SELECT.
    AdoRecordset rs;
    db.execute(sql, params, rs);
    std::vector<std::string> out;
    // An empty result has no first row to move to, so it skips the rewind and the loop and gives
    // an empty list.
    if (!rs.isEof()) rs.moveFirst();
    while (!rs.isEof()) {
      std::string line;
      for (const wchar_t* c : columns) {
        String v = L"NULL";
        // The NULL test has to come first, because the getter throws on a NULL instead of leaving
        // v alone.
        if (!rs.isNilFieldValue(zelk::toUtf8(c).c_str())) rs.getFieldValue(c, v);
        line += (line.empty() ? "" : "|") + zelk::toUtf8(v);
      }
      out.push_back(line);
      rs.moveNext();
    }
    rs.close();
    return out;
  }

  // Matches the whole text of the probe, so a test that counts probes must not run this very
  // statement itself; the tests here send SELECT 2, 3 or 4 instead.
  size_t probes() const { return std::count(m_statements.begin(), m_statements.end(), String(L"SELECT 1")); }

  kxtest::TempDir m_dir{"korvex_ado"};
  kxtest::LogCapture m_log;
  String m_url;
  std::vector<String> m_statements;  // every statement the client was asked to run
  // Taken from the front: {FailStatement, FailStatement} fails the next two statements, and the
  // third runs normally.
  std::vector<AdoFault> m_faults;    // what the next statements do
  AdoDatabase::FaultHook m_hook;     // each test's connections run their statements through it
};

// ---- Flags and the probe ------------------------------------------------------

TEST_F(AdoTest, OpenCloseAndConstructionSetTheFlags) {
  // A connection that was not opened yet already counts as broken, so isInvalid is true without
  // needing a statement to find out.
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  EXPECT_TRUE(db.broken());
  EXPECT_FALSE(db.needsProbe());
  EXPECT_TRUE(db.isInvalid());

  ASSERT_TRUE(db.open(m_url));
  EXPECT_FALSE(db.broken());
  EXPECT_EQ(db.connectionString(), m_url);
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(probes(), 0u);  // a healthy connection is not probed

  db.close();
  EXPECT_TRUE(db.broken());
  EXPECT_TRUE(db.connectionString().empty());
  EXPECT_TRUE(db.isInvalid());
  db.close();  // twice, and on a never-opened connection: only the members are reset
  EXPECT_TRUE(db.isInvalid());
  EXPECT_TRUE(m_log.errors().empty());

  // A failed open keeps the open connection and its flags.
  ASSERT_TRUE(db.open(m_url));
  // The Data Link file named here does not exist, so this open fails while the earlier connection
  // is still in place.
  EXPECT_FALSE(db.open(L"File Name=" + zelk::StringHelper::utf8ToWide(m_dir.file("none.udl").string())));
  EXPECT_EQ(db.connectionString(), m_url);
  EXPECT_FALSE(db.isInvalid());
  // Runs a query as well, since the flags alone would not show that the old connection still
  // works.
  EXPECT_EQ(rows(db, L"SELECT UserId FROM pay WHERE UserId = ?", {L"UserId"}, {String(L"u2")}),
            std::vector<std::string>{"u2"});
}

TEST_F(AdoTest, FailedStatementIsProbedOnceAndKeptWhenTheProbeSucceeds) {
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  // The failure comes from SQLite itself, not from a queued fault. It only makes the connection
  // suspect: needsProbe is set, and broken stays false until a probe has had its say.
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT * FROM missing", {}, rs); }),
            String(L"_Connection.Execute('SELECT * FROM missing'): SQL logic error: no such table: missing"));
  EXPECT_TRUE(db.needsProbe());
  EXPECT_FALSE(db.broken());

  // This call does the work: it finds needsProbe set, sends the probe, sees it succeed and clears
  // the flag. The second call below answers from the flags, which is why the count stays at 1.
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(probes(), 1u);
  EXPECT_FALSE(db.needsProbe());
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(probes(), 1u);
  EXPECT_TRUE(m_log.errors().empty());  // statement failures throw, they do not log
}

TEST_F(AdoTest, FailedProbeBreaksTheConnectionUntilTheNextOpen) {
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  // Both faults are queued before the statement runs. SELECT 2 takes the first and makes the
  // connection suspect; the probe inside isInvalid takes the second and turns suspect into broken.
  m_faults = {AdoFault::FailStatement, AdoFault::FailStatement};  // the statement, then the probe
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT 2", {}, rs); }),
            String(L"_Connection.Execute('SELECT 2'): Injected fault: the statement was made to fail"));
  EXPECT_TRUE(db.isInvalid());
  EXPECT_TRUE(db.broken());
  EXPECT_TRUE(db.needsProbe());  // a failed probe leaves it set
  EXPECT_TRUE(db.isInvalid());
  EXPECT_EQ(probes(), 1u);  // broken is final: no second probe
  EXPECT_TRUE(m_log.errors().empty());

  // Opening again is the way back from broken: it clears both flags. The fault queue is empty by
  // now, so nothing disturbs the new connection.
  ASSERT_TRUE(db.open(m_url));
  EXPECT_FALSE(db.needsProbe());
  EXPECT_FALSE(db.isInvalid());
}

TEST_F(AdoTest, DroppedConnectionFailsEveryStatementAndTheProbe) {
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset open;
  // Opened before the connection is dropped, so that the test has a result whose rows are still to
  // be fetched when the loss happens.
  db.execute(L"SELECT UserId FROM pay", {}, open);
  // A single fault is queued, yet SELECT 4 fails with the same text as SELECT 3: the loss belongs
  // to the connection and lasts until the next open, unlike a failed statement.
  m_faults = {AdoFault::DropConnection};
  AdoRecordset rs;
  const String lost = L"Communication link failure: the connection to the server was lost";
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT 3", {}, rs); }), L"_Connection.Execute('SELECT 3'): " + lost);
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT 4", {}, rs); }), L"_Connection.Execute('SELECT 4'): " + lost);
  // The result that was open on the lost connection cannot be read on.
  EXPECT_TRUE(thrownMessage([&] { open.moveNext(); }).has_value());
  // No fault is left in the queue, so the probe fails because of the lost connection itself.
  EXPECT_TRUE(db.isInvalid());
  EXPECT_TRUE(db.broken());
  ASSERT_TRUE(db.open(m_url));
  EXPECT_EQ(rows(db, L"SELECT count(*) AS n FROM pay", {L"n"}), std::vector<std::string>{"3"});
}

// ---- Thread binding --------------------------------------------------------------

TEST_F(AdoTest, ThreadIdZeroRefusesEverything) {
  InspectableDb db(0);
  db.setFaultHook(m_hook);
  // The order of these calls matters, because the log is compared as a list below: isInvalid,
  // open, close. The refused execute throws its message and adds nothing to the log.
  EXPECT_TRUE(db.isInvalid());
  EXPECT_FALSE(db.open(m_url));
  db.close();
  AdoRecordset rs;
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT 1", {}, rs); }), String(L"ado need bind a thread id('SELECT 1')"));
  EXPECT_EQ(m_log.errors(), (std::vector<String>{L"ado check isInvalid error, ThreadId = 0",
                                                 L"ado open error, ThreadId = 0", L"ado close error, ThreadId = 0"}));
  // The refusal comes before the hook is reached, so no statement is recorded and the flags keep
  // their initial values.
  EXPECT_TRUE(m_statements.empty());
  EXPECT_TRUE(db.broken());
  EXPECT_FALSE(db.needsProbe());
}

TEST_F(AdoTest, AnotherThreadIsRefusedAndChangesNothing) {
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  std::optional<String> executeMessage;
  // Both start as the opposite of what is expected, so a call that did not happen would fail the
  // test. The thread writes them and the test reads them after the join, which keeps the accesses
  // ordered.
  bool invalid = false, opened = true;
  std::thread other([&] {
    AdoRecordset rs;
    // The table does not exist on purpose. Had the statement run, it would have failed with
    // another message and set needsProbe; the expected text shows that the thread is checked
    // first.
    executeMessage = thrownMessage([&] { db.execute(L"SELECT * FROM missing", {}, rs); });
    invalid = db.isInvalid();
    opened = db.open(m_url);
    db.close();
  });
  other.join();
  EXPECT_EQ(executeMessage, String(L"ado invoke on wrong thread id('SELECT * FROM missing')"));
  EXPECT_TRUE(invalid);
  EXPECT_FALSE(opened);
  EXPECT_EQ(m_log.errors(), (std::vector<String>{L"ado check isInvalid error, ThreadId Wrong",
                                                 L"ado open error, ThreadId Wrong", L"ado close error, ThreadId Wrong"}));
  // Nothing was recorded, neither the query nor a probe from isInvalid. The checks below then show
  // that the refused close left the connection open.
  EXPECT_TRUE(m_statements.empty());
  // Still open, not suspect, and usable on its own thread.
  EXPECT_FALSE(db.needsProbe());
  EXPECT_FALSE(db.broken());
  EXPECT_EQ(db.connectionString(), m_url);
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(probes(), 0u);
}

// ---- Error texts -------------------------------------------------------------------

TEST(AdoErrorText, CodesWithoutTextAndMissingDescriptions) {
  struct Case {
    uint32_t code;
    const wchar_t* expected;
  };
  // From 0x80040201 to 0x8004FFFF the number shown is the low 16 bits less 0x200: 0x80040E14 gives
  // 0x0E14 = 3604, less 512 = 3092, and 0x8004FFFF gives 65535 - 512 = 65023. 0x80040200 would
  // give 0 and 0x80050000 is one past the range, so both are shown as unknown codes in
  // hexadecimal.
  const std::vector<Case> cases = {
      {0x80040E14, L"IDispatch error #3092"}, {0x80040201, L"IDispatch error #1"},
      {0x8004FFFF, L"IDispatch error #65023"}, {0x80040200, L"Unknown error 0x80040200"},
      {0x80050000, L"Unknown error 0x80050000"}, {0x800A0E7D, L"Unknown error 0x800A0E7D"},
      {0x1, L"Unknown error 0x1"},           {0xFFFFFFFF, L"Unknown error 0xFFFFFFFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(zelk::ado::codeErrorText(c.code), String(c.expected)) << std::hex << c.code;

  // The description is joined on without a separator, and a missing one becomes the text (null).
  // One line end is cut from the error text first: "\r\n" goes as a whole, while "\n\n" loses just
  // the last line feed.
  const String description = L"Invalid object name 'x'.";
  EXPECT_EQ(zelk::ado::clientErrorText(L"IDispatch error #3092", &description), L"IDispatch error #3092Invalid object name 'x'.");
  EXPECT_EQ(zelk::ado::clientErrorText(L"Unspecified error\r\n", nullptr), L"Unspecified error(null)");
  EXPECT_EQ(zelk::ado::clientErrorText(L"Line\n\n", nullptr), L"Line\n(null)");  // one line feed only
}

// ---- Reading rows -------------------------------------------------------------------

TEST_F(AdoTest, ColumnsAreFoundInAnyCaseAndReadInTheirTextForm) {
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  // The names are asked for in other cases than the SELECT has them, the alias Units included.
  // 2147483648 must arrive whole although it does not fit an int, and dividing integers drops the
  // fraction: 2147483648 / 100 gives 21474836.
  EXPECT_EQ(rows(db, L"SELECT UserId, GoodsPrice, Ratio, EventTime, Note, GoodsPrice / 100 AS Units FROM pay ORDER BY UserId",
                 {L"userid", L"GOODSPRICE", L"ratio", L"EventTime", L"note", L"units"}),
            (std::vector<std::string>{"u1|19800|1.5|2016-08-01 10:00:00|NULL|198",
                                      "u2|600|0.25|2016-08-02 11:30:00| 42 |6",
                                      "u3|2147483648|2.5|2016-08-03 00:00:00|abc|21474836"}));

  AdoRecordset rs;
  db.execute(L"SELECT UserId, Note FROM pay ORDER BY UserId", {}, rs);
  String text;
  // The message names the method, the column and the type of the target, so a log line alone tells
  // which read failed.
  EXPECT_EQ(thrownMessage([&] { rs.getFieldValue(L"Nope", text); }),
            String(L"AdoRecordset::getFieldValue('Nope',String&): Item cannot be found in the collection corresponding "
                   L"to the requested name or ordinal.(null)"));
  EXPECT_EQ(thrownMessage([&] { rs.isNilFieldValue("Nope"); }),
            String(L"AdoRecordset::isNilFieldValue('Nope'): Item cannot be found in the collection corresponding "
                   L"to the requested name or ordinal.(null)"));
  // u1's Note is NULL: the text and the int getter both refuse it.
  EXPECT_TRUE(rs.isNilFieldValue("NOTE"));
  EXPECT_EQ(thrownMessage([&] { rs.getFieldValue(L"Note", text); }),
            String(L"AdoRecordset::getFieldValue('Note',String&): Type mismatch.(null)"));
  int n = 0;
  // Asked for as note while the column is Note: the message repeats the caller's spelling, not
  // that of the result.
  EXPECT_EQ(thrownMessage([&] { rs.getFieldValue(L"note", n); }),
            String(L"AdoRecordset::getFieldValue('note',int&): Type mismatch.(null)"));
  // Three steps from the first row: to u2, to u3, then past the last row, where reading and moving
  // on are both refused.
  rs.moveNext();
  rs.moveNext();
  rs.moveNext();
  ASSERT_TRUE(rs.isEof());
  EXPECT_EQ(thrownMessage([&] { rs.getFieldValue(L"UserId", text); }),
            String(L"AdoRecordset::getFieldValue('UserId',String&): Either BOF or EOF is True, or the current record has "
                   L"been deleted. Requested operation requires a current record.(null)"));
  EXPECT_TRUE(thrownMessage([&] { rs.moveNext(); }).value().starts_with(L"AdoRecordset::moveNext(): Either BOF"));
}

TEST_F(AdoTest, IntegerGetterConvertsNumbersAndNumericText) {
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  struct Case {
    const wchar_t* expression;
    std::optional<int> expected;  // nothing: the getter throws
    const wchar_t* error;
  };
  // The pair around 2147483647 marks the range: one more is a number that does not fit and gets
  // its own message, while text that is no number as a whole, such as '12abc' or an empty text, is
  // a type mismatch just as NULL is.
  const std::vector<Case> cases = {
      {L"42", 42, nullptr},
      {L"-7", -7, nullptr},
      {L"' 42 '", 42, nullptr},
      {L"'-12'", -12, nullptr},
      {L"'2.5'", 2, nullptr},   // halves go to the even neighbour
      {L"'3.5'", 4, nullptr},
      {L"2.5", 2, nullptr},
      {L"-2.6", -3, nullptr},
      {L"'1e3'", 1000, nullptr},
      {L"2147483647", 2147483647, nullptr},
      {L"2147483648", std::nullopt, L"Out of present range.(null)"},
      {L"'abc'", std::nullopt, L"Type mismatch.(null)"},
      {L"''", std::nullopt, L"Type mismatch.(null)"},
      {L"'0x10'", std::nullopt, L"Type mismatch.(null)"},
      {L"'12abc'", std::nullopt, L"Type mismatch.(null)"},
      {L"NULL", std::nullopt, L"Type mismatch.(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zelk::toUtf8(c.expression));
    AdoRecordset rs;
    // The expression is pasted into the SQL instead of being bound, so SQLite decides the type of
    // the value: 42 is an integer, 2.5 a real and '2.5' a text.
    db.execute(L"SELECT " + String(c.expression) + L" AS v", {}, rs);
    // None of the expected numbers is -1, so a getter that returned without setting v would be
    // noticed.
    int v = -1;
    std::optional<String> error = thrownMessage([&] { rs.getFieldValue(L"v", v); });
    if (c.expected) {
      EXPECT_FALSE(error.has_value()) << zelk::toUtf8(error.value_or(L""));
      EXPECT_EQ(v, *c.expected);
    } else {
      // If the getter did not throw, error is empty and differs from this text, so a missing
      // exception fails here too.
      EXPECT_EQ(error, L"AdoRecordset::getFieldValue('v',int&): " + String(c.error));
    }
  }
}

TEST_F(AdoTest, ParametersAreBoundInOrderAndInstantsAsLocalText) {
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  zelk::Time from, to;
  ASSERT_TRUE(from.convertFromString(L"2016-08-01 10:00:00"));
  ASSERT_TRUE(to.convertFromString(L"2016-08-02 23:59:59"));
  // Text that looks like SQL stays a value.
  const String hostile = L"x' OR '1'='1";
  // Four values of three types, bound by position. Each UserId differs from the odd text, so the
  // bracket is true for all rows and the dates decide: u3 on 2016-08-03 lies after the upper
  // bound. Comparing EventTime as text works because this format sorts in time order.
  EXPECT_EQ(rows(db, L"SELECT UserId FROM pay WHERE EventTime >= ? AND EventTime <= ? AND (UserId <> ? OR GoodsPrice > ?)"
                     L" ORDER BY UserId",
                 {L"UserId"}, {from, to, hostile, int32_t{100}}),
            (std::vector<std::string>{"u1", "u2"}));
  // Pasted between quotes, the value would turn the condition into UserId = 'x' OR '1'='1' and
  // return every row. Bound, it is a name that nobody has.
  EXPECT_TRUE(rows(db, L"SELECT UserId FROM pay WHERE UserId = ?", {L"UserId"}, {hostile}).empty());

  AdoRecordset rs;
  // The instant goes in as a zelk::Time and is read back below as text, which shows the form it is
  // stored in.
  db.execute(L"INSERT INTO pay(UserId, EventTime) VALUES(?, ?)", {String(L"用户"), from}, rs);
  EXPECT_TRUE(rs.isEof());  // a statement without rows gives an empty result
  EXPECT_EQ(rows(db, L"SELECT EventTime FROM pay WHERE UserId = ?", {L"EventTime"}, {String(L"用户")}),
            std::vector<std::string>{"2016-08-01 10:00:00"});

  // Too few or too many values is a statement failure, not a silent NULL.
  EXPECT_EQ(thrownMessage([&] { db.execute(L"SELECT ? AS a, ? AS b", {int32_t{1}}, rs); }),
            String(L"_Connection.Execute('SELECT ? AS a, ? AS b'): Bind parameters: 1 values for 2 placeholders"));
  EXPECT_TRUE(thrownMessage([&] { db.execute(L"SELECT ? AS a", {int32_t{1}, int32_t{2}}, rs); }).has_value());
}

TEST_F(AdoTest, BufferedResultAllowsASecondPassAndStreamingDoesNot) {
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  // Reads from wherever the cursor stands to the end and does not rewind, so each caller decides
  // with moveFirst whether a second pass begins at the first row.
  auto pass = [](AdoRecordset& rs) {
    std::vector<std::string> ids;
    for (; !rs.isEof(); rs.moveNext()) {
      String id;
      rs.getFieldValue(L"UserId", id);
      ids.push_back(zelk::toUtf8(id));
    }
    return ids;
  };
  const std::vector<std::string> all{"u1", "u2", "u3"};
  AdoRecordset buffered;
  db.execute(L"SELECT UserId FROM pay ORDER BY UserId", {}, buffered);
  EXPECT_EQ(pass(buffered), all);
  buffered.moveFirst();
  EXPECT_EQ(pass(buffered), all);

  AdoRecordset streamed;
  // Set before execute, so that the result about to be opened is a streamed one.
  streamed.setStreaming(true);
  db.execute(L"SELECT UserId FROM pay ORDER BY UserId", {}, streamed);
  streamed.moveFirst();  // still on the first row: allowed
  EXPECT_EQ(pass(streamed), all);
  // After the pass the cursor is beyond the last row, and a streamed result has not kept the rows
  // behind it.
  EXPECT_EQ(thrownMessage([&] { streamed.moveFirst(); }),
            String(L"AdoRecordset::moveFirst(): Rowset does not support fetching backward.(null)"));

  // A result closed, by itself or with its connection, refuses to be read.
  buffered.close();
  const String closed = L"Operation is not allowed when the object is closed.(null)";
  // Even isEof throws on a closed result, so it cannot serve as a test of whether one is open.
  EXPECT_EQ(thrownMessage([&] { buffered.isEof(); }), L"AdoRecordset::isEof(): " + closed);
  AdoRecordset rs;
  db.execute(L"SELECT UserId FROM pay", {}, rs);
  // Closing the connection also closes the result that was read from it, although rs itself was
  // not touched.
  db.close();
  EXPECT_EQ(thrownMessage([&] { rs.isEof(); }), L"AdoRecordset::isEof(): " + closed);
  EXPECT_EQ(thrownMessage([&] { rs.moveNext(); }), L"AdoRecordset::moveNext(): " + closed);
  // A recordset that was not given to an execute reports the same error as a closed one.
  AdoRecordset never;
  EXPECT_EQ(thrownMessage([&] { never.moveFirst(); }), L"AdoRecordset::moveFirst(): " + closed);
  never.close();  // nothing attached: nothing happens
}

TEST_F(AdoTest, RowsAreFetchedAsTheCursorMoves) {
  InspectableDb db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  // The third row fails only when it is computed: execute and the first two rows succeed.
  AdoRecordset rs;
  // For u3 the expression is 0 - 9223372036854775807 - 1, the smallest 64-bit integer, whose abs
  // does not fit and makes SQLite raise an overflow. The other rows take the ELSE branch. The
  // plain scan yields the rows as they were inserted, so the failure waits at the third.
  db.execute(L"SELECT UserId, CASE WHEN UserId = 'u3' THEN abs(GoodsPrice * 0 - 9223372036854775807 - 1) ELSE 0 END AS x FROM pay",
             {}, rs);  // no ORDER BY: a sort would compute every row up front
  String id;
  rs.getFieldValue(L"UserId", id);
  EXPECT_EQ(id, L"u1");
  rs.moveNext();
  rs.getFieldValue(L"UserId", id);
  EXPECT_EQ(id, L"u2");
  // Moving to a row is what computes it, so the error comes out of moveNext with SQLite's text,
  // not out of a getter.
  EXPECT_EQ(thrownMessage([&] { rs.moveNext(); }), String(L"AdoRecordset::moveNext(): SQL logic error: integer overflow"));
  // A row failure is no statement failure: the connection is not suspected.
  EXPECT_FALSE(db.needsProbe());
  // With needsProbe unset, isInvalid answers from the flags, so the count of probes stays at zero.
  EXPECT_FALSE(db.isInvalid());
  EXPECT_EQ(probes(), 0u);
}

TEST_F(AdoTest, StreamingScanOfManyRows) {
  // The recursive query writes the numbers 1 to 200000, so both the row count and the sum can be
  // worked out beforehand.
  kxtest::sqliteExec(m_dir.file("stats.db"),
             "CREATE TABLE big(n INTEGER);"
             "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 200000) INSERT INTO big SELECT n FROM c;");
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  AdoRecordset rs;
  rs.setStreaming(true);
  db.execute(L"SELECT n FROM big ORDER BY n", {}, rs);
  // The sum is 200000 * 200001 / 2 = 20000100000, far beyond an int. A lost, repeated or stale row
  // would change the sum or the count.
  long long sum = 0, count = 0;
  for (; !rs.isEof(); rs.moveNext(), ++count) {
    int n = 0;
    rs.getFieldValue(L"n", n);
    sum += n;
  }
  EXPECT_EQ(count, 200000);
  EXPECT_EQ(sum, 200000LL * 200001 / 2);
}

TEST_F(AdoTest, StreamedRowsRefilledInPlaceKeepEachRowsOwnValues) {
  // One column holds text, NULL, an integer and a longer text in turn.
  kxtest::sqliteExec(m_dir.file("stats.db"),
                     "CREATE TABLE mixed(k INTEGER, v, w TEXT);"
                     "INSERT INTO mixed VALUES(1, 'a much longer text than the next', 'x'), (2, NULL, 'yy'),"
                     " (3, 17, NULL), (4, 'bb', '长文本');");
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  // Both ways of reading must give the same lines, so the expected list is written once.
  for (bool streaming : {true, false}) {
    AdoRecordset rs;
    rs.setStreaming(streaming);
    // The column v is selected twice, the second time as V2, and the loop asks for it as v2: two
    // positions in the row hold the same value under different names.
    db.execute(L"SELECT k, v, w, v AS V2 FROM mixed ORDER BY k", {}, rs);
    std::vector<std::string> got;
    for (; !rs.isEof(); rs.moveNext()) {
      // Read out of column order, and one column twice.
      std::string line;
      for (const wchar_t* c : {L"w", L"k", L"v", L"v2", L"w"}) {
        String v = L"NULL";
        if (!rs.isNilFieldValue(zelk::toUtf8(c).c_str())) rs.getFieldValue(c, v);
        line += zelk::toUtf8(v) + ";";
      }
      got.push_back(line);
    }
    // The neighbours are chosen to show leftovers: the long text is followed by NULL, then by the
    // integer 17, then by the short bb. A value kept from the row before would show up as old text
    // in the second or the third line.
    EXPECT_EQ(got, (std::vector<std::string>{"x;1;a much longer text than the next;a much longer text than the next;x;",
                                             "yy;2;NULL;NULL;yy;", "NULL;3;17;17;NULL;", "长文本;4;bb;bb;长文本;"}))
        << streaming;
  }
  // Two columns of one name: the first is the one read, whatever was read before.
  AdoRecordset dup;
  db.execute(L"SELECT k AS n, w AS n, k FROM mixed ORDER BY k", {}, dup);
  String v;
  // Reads another column first, so that n is not the first name to be looked up. The first row has
  // k = 1 and w = 'x', so picking the second column called n would give x.
  dup.getFieldValue(L"k", v);
  dup.getFieldValue(L"n", v);
  EXPECT_EQ(v, L"1");
}

// ---- PATINDEX ---------------------------------------------------------------------------

TEST_F(AdoTest, PatIndexFollowsSqlServerPatterns) {
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  ASSERT_TRUE(db.open(m_url));
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    const char* expected;
  };
  // The result is a position counted from 1, with 0 for no match. With a leading '%' it is the
  // place where the rest of the pattern begins, as in %ter% at 3. Positions count characters, not
  // bytes: in 新用户a the match is at 2, while its UTF-8 bytes would put it at 4.
  const std::vector<Case> cases = {
      {L"hollin_kiss_%", L"hollin_kiss_2.1", "1"},
      {L"hollin_kiss_%", L"hollinXkissY", "1"},        // '_' is any one character
      {L"hollin_kiss_%", L"hollin_kiss", "0"},         // ... but one is needed
      {L"hollin_kiss_%", L"v_hollin_kiss_2", "0"},     // no leading '%': from the start
      {L"hollin_kiss_%", L"HOLLIN_KISS_3", "1"},       // case-insensitive
      {L"%ter%", L"interesting data", "3"},
      {L"%ter", L"interesting data", "0"},             // no trailing '%': up to the end
      {L"%ata", L"interesting data", "14"},
      {L"%ing%", L"interesting", "9"},
      {L"abc", L"abc", "1"},
      {L"abc", L"abcd", "0"},
      {L"%b_d%", L"abcd", "2"},
      {L"%%c", L"abc", "3"},
      {L"%[0-9]%", L"v5-box", "2"},
      {L"%[^a-z]%", L"abc-d", "4"},
      {L"[uv]%", L"v6-x", "1"},
      {L"%用户_", L"新用户a", "2"},
      {L"%", L"", "0"},
      {L"", L"abc", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zelk::toUtf8(c.pattern) + " in " + zelk::toUtf8(c.text));
    EXPECT_EQ(rows(db, L"SELECT PATINDEX(?, ?) AS p", {L"p"}, {String(c.pattern), String(c.text)}),
              std::vector<std::string>{c.expected});
  }
  // A NULL text gives NULL, not 0. In a WHERE clause, NULL > 0 is not true, so such rows are left
  // out.
  EXPECT_EQ(rows(db, L"SELECT PATINDEX('%a%', NULL) AS p", {L"p"}), std::vector<std::string>{"NULL"});
  // As the product filters use it.
  EXPECT_EQ(rows(db, L"SELECT UserId FROM pay WHERE PATINDEX('hollin_sports_tv_v2_%', Version)>0", {L"UserId"}),
            std::vector<std::string>{"u2"});
  // u3 has its version in capitals and is found all the same, while the hollin_sports version of
  // u2 does not start with this pattern.
  EXPECT_EQ(rows(db, L"SELECT UserId FROM pay WHERE PATINDEX('hollin_kiss_%', Version)>0 ORDER BY UserId", {L"UserId"}),
            (std::vector<std::string>{"u1", "u3"}));
}

TEST_F(AdoTest, OpeningNeverCreatesAMissingDatabase) {
  // Only the database goes; the Data Link file from SetUp stays, so the open gets as far as
  // SQLite.
  std::filesystem::remove(m_dir.file("stats.db"));
  AdoDatabase db(zelk::currentThreadId());
  db.setFaultHook(m_hook);
  EXPECT_FALSE(db.open(m_url));
  EXPECT_EQ(m_log.errors(), std::vector<String>{L"_Connection.Open(" + m_url + L"): unable to open database file: " +
                                                zelk::StringHelper::utf8ToWide(m_dir.file("stats.db").string())});
  // SQLite can create a missing file when it opens one, and an empty database would hide a wrong
  // path until the first query failed.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("stats.db")));
  EXPECT_TRUE(db.isInvalid());

  // A file that is no database is refused at the open too.
  std::ofstream(m_dir.file("stats.db")) << "this is not a database, just some text long enough to have a header........";
  // Drops the error of the first open, so that the count below covers the second one alone.
  m_log.clear();
  // SQLite's own open does not read the file, so a wrong one is noticed at the first access.
  // Refusing it here means that the open already reads from the database.
  EXPECT_FALSE(db.open(m_url));
  const std::vector<String> errors = m_log.errors();
  // Stops the test here if the count is wrong, because the next line reads the first entry.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].contains(L"file is not a database")) << zelk::toUtf8(errors[0]);
}

}  // namespace
