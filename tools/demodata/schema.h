// The tables of the statistics and office databases, described once and
// written as DDL for SQLite, PostgreSQL and SQL Server. The generator builds
// its SQLite files from this description, and docs/schema/*.sql are its
// --print-schema output, so the three dialects cannot drift apart.
#pragma once

#include <string>
#include <vector>

#include "tools/demodata/calendar.h"

namespace demodata {

enum class Dialect { Sqlite, PostgreSql, SqlServer };
enum class Database { Statistics, Office };

enum class ColumnType {
  Id,         // integer key assigned by the database, increasing with insertion order
  Timestamp,  // DATETIME / TIMESTAMP / TEXT "YYYY-MM-DD hh:mm:ss"
  Integer,    // 32-bit signed
  Text,       // NVARCHAR(length) / VARCHAR(length) / TEXT
};

struct Column {
  const char* name;
  ColumnType type;
  int length = 0;  // characters, for Text
  bool notNull = false;
};

struct TableDef {
  // The table name; monthly tables carry kMonthPlaceholder where the month goes.
  std::string name;
  std::vector<Column> columns;
  // One single-column index per entry.
  std::vector<const char*> indexed;

  bool monthly() const;
  // The name with the placeholder replaced by the month ("user_log_pay_2016_8").
  std::string nameFor(const Month& month) const;
  // Column names other than the Id column, in declaration order.
  std::vector<std::string> insertColumns() const;
};

// The month placeholder of the monthly table names: year, '_', month without
// a leading zero, as in user_log_pay_2016_8.
inline constexpr const char* kMonthPlaceholder = "{YYYY_M}";

// The statistics log families and fixed tables.
const TableDef& payTable();             // user_log_pay_{YYYY_M}
const TableDef& payOlderTable();        // user_log_pay_2015_11: every pay row before 2015-12-01
const TableDef& lobbyTable();           // user_log_lobby_{YYYY_M}
const TableDef& zeroPriceTable();       // user_log_LingYuanGou_{YYYY_M}
const TableDef& matchTable();           // user_log_match_{YYYY_M}
const TableDef& matchOlderTable();      // user_log_match: every match row before 2016-08-01
const TableDef& systemInfoTable();      // System_Info_Log
const TableDef& deviceTable();          // xAccount_tab
// The office tables.
const TableDef& toolUserTable();        // backend_MemberManagement_ToolUser
const TableDef& cardBatchTable();       // backend_xCardBatch_tab
const TableDef& cardTable();            // backend_xCard_tab

// Every table of a database, in script order.
std::vector<const TableDef*> tablesOf(Database db);

// CREATE TABLE for the concrete name (idempotent: an existing table is kept).
std::string createTableSql(const TableDef& table, Dialect dialect, const std::string& name);
// CREATE INDEX statements for the concrete name (idempotent as well).
std::vector<std::string> createIndexSql(const TableDef& table, Dialect dialect, const std::string& name);
// The PostgreSQL function patindex(pattern, value) with SQL Server's rules.
std::string postgresPatindexSql();

// The DDL of every monthly log table for each month from first to last
// (both included), with their indexes: what an installer runs to create
// next year's tables. Idempotent like the rest.
std::string monthlyTablesScript(Dialect dialect, const Month& first, const Month& last);

// The whole script of a database in a dialect, with its header comment; the
// monthly tables appear once, named with the placeholder.
std::string schemaScript(Database db, Dialect dialect);

// ---- PostgreSQL with partitioned log families (partitioned_schema.cpp) ----
// Each monthly family is one parent table partitioned by range of EventTime
// (user_log_pay_months, ...); the monthly tables are its partitions under
// their usual names, so statements naming a month run unchanged;
// user_log_pay_2015_11 is the pay family's partition of everything before
// its first month, user_log_match stays a plain table (it holds rows of the
// first match month too).

// First month of the pay and match families; their older rows lie in
// payOlderTable() and matchOlderTable().
inline constexpr Month kPayFirstMonth{2015, 12};
inline constexpr Month kMatchFirstMonth{2016, 8};

// The parent of a monthly family: its name without the month, + "_months".
std::string partitionParentName(const TableDef& family);
// CREATE TABLE IF NOT EXISTS <month's table> PARTITION OF <parent> for the
// month's range of EventTime; empty for a month before the family's first
// (those rows lie in its older table).
std::string createPartitionSql(const TableDef& family, const Month& month);
// The statistics database with partitioned families: parents, their older
// partitions, the fixed tables; the months come from partitionsScript.
std::string partitionedSchemaScript();
// The partitions of every family for each month from first to last.
std::string partitionsScript(const Month& first, const Month& last);

}  // namespace demodata
