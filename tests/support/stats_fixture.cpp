#include "tests/support/stats_fixture.h"

#include <ctime>

#include "tests/support/server_fixture.h"
#include "tools/demodata/schema.h"

namespace kxtest {

namespace {
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}
std::string quoteOrNull(const char* s) { return s ? quote(s) : "NULL"; }
}  // namespace

std::string payTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect) {
  std::string sql;
  for (const std::string& name : names) {
    const demodata::TableDef& def = name == "user_log_pay_2015_11" ? demodata::payOlderTable() : demodata::payTable();
    sql += demodata::createTableSql(def, dialect, name) + ";\n";
  }
  return sql;
}

void createPayTables(const std::string& db, const std::vector<std::string>& names) {
  sqliteExec(db, payTablesSql(names, demodata::Dialect::Sqlite));
}

void createAllPayTables(const std::string& db) {
  std::time_t now = std::time(nullptr);
  std::tm lt{};
  localtime_r(&now, &lt);
  std::vector<std::string> names{"user_log_pay_2015_11"};
  demodata::Month m{2015, 12}, last{lt.tm_year + 1900, lt.tm_mon + 1};
  for (; m.monthsUntil(last) >= 0; m = m.next())
    names.push_back("user_log_pay_" + std::to_string(m.year) + "_" + std::to_string(m.month));
  createPayTables(db, names);
}

std::string payInsertSql(const std::vector<PayRow>& rows) {
  std::string sql;
  for (const PayRow& r : rows) {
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

std::string matchTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect) {
  std::string sql;
  for (const std::string& name : names) {
    const demodata::TableDef& def = name == "user_log_match" ? demodata::matchOlderTable() : demodata::matchTable();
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
