/*
 * Builds SQL text for the statistics tables and their rows, and runs it on SQLite files. The
 * functions ending in Sql only return text, which a test can send to either database;
 * createPayTables and insertPay pass such text to sqliteExec. Table layouts come from demodata,
 * with the table's name choosing between an older and a newer layout for pay and match logs.
 * Tables have to be created before rows are inserted, and sqliteQuery reads results back as plain
 * text to compare.
 */
#include "tests/support/stats_fixture.h"

#include <sqlite3.h>

#include <ctime>
#include <stdexcept>

#include "tests/support/server_fixture.h"
#include "tools/demodata/schema.h"

namespace kxtest {

namespace {
// An SQL text literal: a single quote inside is doubled, so O'Neil becomes 'O''Neil'. Other
// characters pass unchanged.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
// A null pointer gives the bare word NULL, while an empty string gives '', so a test can tell the
// two apart in a column.
std::string quoteOrNull(const char* s) { return s ? quote(s) : "NULL"; }
}  // namespace

std::string payTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect) {
  std::string sql;
  for (const std::string& name : names) {
    // Only this exact name gets the older layout; every other name, whatever its month, gets the
    // current one.
    const demodata::TableDef& def = name == "user_log_pay_2015_11" ? demodata::payOlderTable() : demodata::payTable();
    sql += demodata::createTableSql(def, dialect, name) + ";\n";
  }
  return sql;
}

// The recursive part produces 1 to 1000000000 and counts them. The count is never below 0, so the
// WHERE lets no row through, yet the database must finish counting to find that out. SELECT *
// gives the view the columns of table, so a pay query accepts it in a table's place.
void createEndlessPayView(const std::string& db, const std::string& view, const std::string& table) {
  sqliteExec(db, "CREATE VIEW " + view + " AS SELECT * FROM " + table +
                     " WHERE (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                     "SELECT count(*) FROM n) < 0;");
}

// The extension and the patindex SQL come before the table and its rows. values is pasted in as it
// stands, so the caller writes the parentheses and quotes, in the order of the column list below;
// columns not listed get their defaults.
std::string postgresPayTableSql(const std::string& table, const std::string& values) {
  return "CREATE EXTENSION IF NOT EXISTS citext;" + demodata::postgresPatindexSql() + ";" +
         demodata::createTableSql(demodata::payTable(), demodata::Dialect::PostgreSql, table) + ";" + "INSERT INTO " +
         table +
         " (EventTime, EventType, EventState, UserId, Channel, GoodsPrice, GoodsName, UserNick, IsFirst, GoodsId,"
         " EventValue, EventDescribe) VALUES " +
         values + ";";
}

void createPayTables(const std::string& db, const std::vector<std::string>& names) {
  sqliteExec(db, payTablesSql(names, demodata::Dialect::Sqlite));
}

void createAllPayTables(const std::string& db) {
  // Local time decides the current month, so a TimeZoneGuard in force can move the last table by a
  // month around midnight on the first.
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  std::vector<std::string> names{"user_log_pay_2015_11"};
  // tm_year counts from 1900 and tm_mon from 0: 116 and 0 mean January 2016, giving {2016, 1}.
  demodata::Month m{2015, 12}, last{lt.tm_year + 1900, lt.tm_mon + 1};
  // The bound is inclusive, so the current month gets its table too. Months carry no leading zero:
  // user_log_pay_2016_1.
  for (; m.monthsUntil(last) >= 0; m = m.next())
    names.push_back("user_log_pay_" + std::to_string(m.year) + "_" + std::to_string(m.month));
  createPayTables(db, names);
}

std::string payInsertSql(const std::vector<PayRow>& rows) {
  std::string sql;
  for (const PayRow& r : rows) {
    // One statement per row, in the order given. Version is the same for every row. changeNum goes
    // in without quotes, so "3" is written as the number 3, whereas an eventValue of "3" is
    // written as the text '3'.
    sql += "INSERT INTO " + r.table +
           " (EventTime, EventType, EventName, EventState, EventValue, EventDescribe, UserId, UserNick, Phone, "
           "Channel, Version, GoodsId, GoodsName, GoodsPrice, IsFirst, ChangeNum, OrderId) VALUES (" +
           quote(r.eventTime) + "," + quote(r.eventType) + "," + quote(r.eventName) + "," + quote(r.eventState) + "," +
           quoteOrNull(r.eventValue) + "," + quoteOrNull(r.eventDescribe) + "," + quote(r.userId) + "," +
           quote(r.userNick) + "," + quote(r.phone) + "," + quote(r.channel) + ",'hollin_kiss_1.0'," +
           quote(r.goodsId) + "," + quote(r.goodsName) + "," + std::to_string(r.goodsPrice) + "," +
           std::to_string(r.isFirst) + "," + (r.changeNum ? r.changeNum : "NULL") + "," + quoteOrNull(r.orderId) +
           ");\n";
  }
  return sql;
}

void insertPay(const std::string& db, const std::vector<PayRow>& rows) { sqliteExec(db, payInsertSql(rows)); }

std::string zeroPriceTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect) {
  std::string sql;
  for (const std::string& name : names) sql += demodata::createTableSql(demodata::zeroPriceTable(), dialect, name) + ";\n";
  return sql;
}

std::string zeroPriceInsertSql(const std::vector<ZeroPriceRow>& rows) {
  std::string sql;
  for (const ZeroPriceRow& r : rows) {
    // The event type and name, version, goods name and price of 0 are fixed here; a test varies
    // only the fields of ZeroPriceRow.
    sql += "INSERT INTO " + r.table +
           " (EventTime, EventType, EventName, EventState, UserId, UserNick, Phone, VipLevel, Channel, Version, GoodsId,"
           " GoodsName, GoodsPrice) VALUES (" +
           quote(r.eventTime) + ",'LingYuanGou','LingYuanGou'," + quoteOrNull(r.eventState) + "," +
           quoteOrNull(r.userId) + "," + quoteOrNull(r.userNick) + "," + quoteOrNull(r.phone) + "," +
           quoteOrNull(r.vipLevel) + "," + quoteOrNull(r.channel) + ",'hollin_kiss_1.0'," + std::to_string(r.goodsId) +
           ",'零元购商品',0);\n";
  }
  return sql;
}

std::string lobbyTablesSql(const std::vector<std::string>& names, demodata::Dialect d) {
  std::string sql;
  for (const std::string& name : names) sql += demodata::createTableSql(demodata::lobbyTable(), d, name) + "\n";
  // These two tables are added once, whatever names holds, so an empty list still gives both of
  // them.
  sql += demodata::createTableSql(demodata::systemInfoTable(), d, demodata::systemInfoTable().name) + "\n";
  sql += demodata::createTableSql(demodata::deviceTable(), d, demodata::deviceTable().name) + "\n";
  return sql;
}

std::string lobbyInsertSql(const std::vector<LobbyRow>& rows) {
  std::string sql;
  for (const LobbyRow& r : rows)
    sql += "INSERT INTO " + r.table +
           " (EventTime, EventType, EventName, EventValue, EventDescribe, UserId, MacAddress, Phone, Channel) VALUES (" +
           quote(r.eventTime) + "," + quote(r.eventType) + "," + quote(r.eventName) + "," + quoteOrNull(r.eventValue) +
           "," + quoteOrNull(r.eventDescribe) + "," + quoteOrNull(r.userId) + "," + quoteOrNull(r.mac) + "," +
           quoteOrNull(r.phone) + "," + quote(r.channel) + ");\n";
  return sql;
}

std::string sqliteQuery(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  // Read-only without the create flag: a wrong path fails here instead of leaving a new empty
  // database behind.
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it still has to be closed.
    sqlite3_close(handle);
    throw std::runtime_error("cannot open " + db);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    // Copied before the close, because the message text belongs to the connection.
    std::string message = sqlite3_errmsg(handle);
    sqlite3_close(handle);
    throw std::runtime_error(message + ": " + sql);
  }
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty()) out += "\n";
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += "|";
      // A NULL column yields a null pointer and adds nothing, but its separator stays: the rows
      // (1, NULL) and (2, 'x') give "1|" and "2|x".
      if (const unsigned char* text = sqlite3_column_text(st, i)) out += reinterpret_cast<const char*>(text);
    }
  }
  // The statement must go first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(st);
  sqlite3_close(handle);
  return out;
}

std::string matchTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect) {
  std::string sql;
  for (const std::string& name : names) {
    const demodata::TableDef& def = name == "user_log_match" ? demodata::matchOlderTable() : demodata::matchTable();
    // Dropping first lets a test run this text again on the same database and start with empty
    // tables.
    sql += "DROP TABLE IF EXISTS " + name + ";\n" + demodata::createTableSql(def, dialect, name) + ";\n";
  }
  return sql;
}

std::string insertMatchSql(const std::vector<MatchRow>& rows) {
  std::string sql;
  for (const MatchRow& r : rows) {
    sql += "INSERT INTO " + r.table + " (EventTime, EventType, EventName, EventValue, UserId, UserNick, Channel) VALUES (" +
           quote(r.eventTime) + "," + quote(r.eventType) + "," + quote(r.eventName) + "," + quoteOrNull(r.eventValue) +
           "," + quoteOrNull(r.userId) + "," + quoteOrNull(r.userNick) + "," + quoteOrNull(r.channel) + ");\n";
  }
  return sql;
}

}  // namespace kxtest

namespace kxtest {
KX_Payment_Pay_Request payRequest(const wchar_t* start, const wchar_t* end, const wchar_t* channel, const wchar_t* goods,
                                  const wchar_t* user, int exclude) {
  // Sets just the date range, filters and exclusion flag; other fields stay as default
  // construction leaves them.
  KX_Payment_Pay_Request r;
  r.m_strStartDate = start;
  r.m_strEndDate = end;
  r.m_strChannel = channel;
  r.m_strGoodsName = goods;
  r.m_strUserId = user;
  r.m_iExcludeInternal = exclude;
  return r;
}
}  // namespace kxtest
