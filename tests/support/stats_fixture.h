// Small statistics databases for the query tests: the tables come from the
// same description the demo generator and docs/schema use; rows are written
// by the test, so every expected figure can be worked out by hand.
#pragma once

#include <string>
#include <vector>

#include "proto/records.h"
#include "tools/demodata/schema.h"

namespace kxtest {

// Creates the pay tables of these names (monthly or user_log_pay_2015_11).
void createPayTables(const std::string& db, const std::vector<std::string>& names);
// Creates user_log_pay_2015_11 and every monthly pay table up to the current month.
void createAllPayTables(const std::string& db);

// One pay-log row; an empty optional text is written as NULL.
struct PayRow {
  std::string table;
  std::string eventTime;
  std::string eventState;
  std::string userId;
  std::string channel;
  int goodsPrice = 0;
  std::string goodsId = "501";
  std::string goodsName = "10钻石";
  const char* eventValue = "a|b";      // nullptr: NULL
  const char* eventDescribe = "desc";  // nullptr: NULL
  std::string userNick = "nick";
  int isFirst = 0;
  std::string eventType = "Pay";
  std::string phone = "";
  std::string eventName = "Buy";
  const char* changeNum = nullptr;     // nullptr: NULL
  const char* orderId = nullptr;       // nullptr: NULL
};
void insertPay(const std::string& db, const std::vector<PayRow>& rows);

// A pay-behaviour request (type 2) for the day range and filters.
KX_Payment_Pay_Request payRequest(const wchar_t* start, const wchar_t* end, const wchar_t* channel = L"",
                                  const wchar_t* goods = L"", const wchar_t* user = L"", int exclude = 0);
// Creates view, a pay "table" that counts to a billion before it gives its
// (no) rows over the rows of table: a statement that runs until it is stopped.
void createEndlessPayView(const std::string& db, const std::string& view, const std::string& table);
// What a PostgreSQL database needs for the pay queries (citext, patindex),
// the pay table and its rows: values are the VALUES tuples of (EventTime,
// EventType, EventState, UserId, Channel, GoodsPrice, GoodsName, UserNick,
// IsFirst, GoodsId, EventValue, EventDescribe).
std::string postgresPayTableSql(const std::string& table, const std::string& values);
// The same tables and rows as SQL text, for SQLite or PostgreSQL.
std::string payTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect);
std::string payInsertSql(const std::vector<PayRow>& rows);

// One zero-price log row (user_log_LingYuanGou_Y_M); nullptr texts are NULL.
struct ZeroPriceRow {
  std::string table;
  std::string eventTime;
  const char* eventState;
  const char* userId;
  const char* userNick = "nick";
  const char* phone = "13800000000";
  const char* vipLevel = "0";
  const char* channel = "dangbei";
  int goodsId = 0;
};
std::string zeroPriceTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect);
std::string zeroPriceInsertSql(const std::vector<ZeroPriceRow>& rows);

// One match-log row; a null text is written as NULL.
struct MatchRow {
  std::string table;
  std::string eventTime;
  std::string eventName;
  const char* eventValue;
  const char* userId;
  const char* channel = "ch-a";
  const char* userNick = nullptr;
  std::string eventType = "Match";
};
// The match tables of these names (monthly ones or the older user_log_match),
// dropped first when they exist, in the dialect.
std::string matchTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect);
// INSERT statements of the rows, the same text for both databases.
std::string insertMatchSql(const std::vector<MatchRow>& rows);

// ---- Lobby and account statistics ----------------------------------------
// CREATE statements of the lobby tables of these names (user_log_lobby_Y_M),
// the server monitor table and the device table.
std::string lobbyTablesSql(const std::vector<std::string>& names, demodata::Dialect dialect);

// One lobby-log row; a null text is written as NULL.
struct LobbyRow {
  std::string table;
  std::string eventTime;
  std::string eventName;
  const char* userId = nullptr;
  const char* eventValue = nullptr;
  std::string eventType = "v4";
  std::string channel = "dangbei";
  const char* phone = nullptr;
  const char* mac = nullptr;
  const char* eventDescribe = nullptr;
};
// INSERT statements of the rows, in order (so in ID order), for SQLite and PostgreSQL alike.
std::string lobbyInsertSql(const std::vector<LobbyRow>& rows);

// The rows of a SELECT on a SQLite file as psql -At prints them: one line
// per row, columns joined by '|', NULL as the empty text.
std::string sqliteQuery(const std::string& db, const std::string& sql);

}  // namespace kxtest
