// The statement of a query, described as the query's own Part reads: its
// columns, its tables (one table, or the monthly tables of a log family for a
// range), its fixed condition and its fragments in order, its ordering, then
// run through the query skeleton. A query file holds only what is its own:
//
//   kx::QueryBuilder q(*this, kQuery, error, m_logTables);
//   q.select(L"EventTime,UserId").where(L"EventType = 'Cost'")
//       .andEquals(L"UserId", request.m_strUserId)
//       .range(kx::kPayLog, request.m_strStartDate, request.m_strEndDate, kx::Bounds::Exclusive)
//       .andProduct(ctx)
//       .orderBy(L" order by EventTime DESC");
//   return q.run(onRow, finish);
//
// The builder makes the connection check when it is made, and table
// selection (with its log lines) when range() is called, so the log reads
// in the skeleton's order. A request day that is not a date fails the query
// at run() with a text naming the field; nothing runs then.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/query_context.h"
#include "db/query/query_helpers.h"
#include "db/query/query_skeleton.h"
#include "db/query/query_tables.h"

namespace kx {

// How a range's time condition compares EventTime with its two instants.
enum class Bounds {
  Inclusive,  // EventTime >= start AND EventTime <= end
  Exclusive,  // EventTime > start AND EventTime < end
};

class QueryBuilder {
 public:
  // Checks db's connection (the error text and line of a lost connection are
  // written here). tables is the list the table selection fills: the
  // statistics connection's m_logTables; queries of one table pass none.
  QueryBuilder(Korvex_DBConnection& db, const QueryName& name, zelk::String& error,
               std::vector<zelk::String>* tables = nullptr);
  QueryBuilder(Korvex_DBConnection& db, const QueryName& name, zelk::String& error, std::vector<zelk::String>& tables)
      : QueryBuilder(db, name, error, &tables) {}
  // For a query that runs several builders in turn and has checked the
  // connection once before the first (the day loop).
  struct ConnectionChecked {};
  QueryBuilder(Korvex_DBConnection& db, const QueryName& name, zelk::String& error, std::vector<zelk::String>& tables,
               ConnectionChecked)
      : m_db(db), m_name(name), m_error(error), m_tables(&tables), m_connected(true) {}

  QueryBuilder& select(zelk::String columns);
  // The fixed condition after WHERE.
  QueryBuilder& where(zelk::String fixed);
  // Reads one table.
  QueryBuilder& from(zelk::String table);
  // A fixed statement, run as it stands, instead of an assembled one.
  QueryBuilder& statement(zelk::String sql);

  // The family's tables for the days [startDay 00:00:00, endDay 23:59:59] and,
  // at this place among the fragments, the time condition with the two
  // instants bound. An empty startDay reads every table of the family up to
  // the current month with no time condition.
  QueryBuilder& range(const TableFamily& family, const zelk::String& startDay, const zelk::String& endDay,
                      Bounds bounds);
  // The family's tables for the instants [start, end]; no condition.
  QueryBuilder& tablesFor(const TableFamily& family, int64_t start, int64_t end);
  // The monthly tables base_Y_M from the month of `from` to that of `to`; no condition.
  QueryBuilder& monthlyTables(const zelk::String& base, const zelk::String& from, const zelk::String& to);

  // Appends a condition fragment (nothing when it is empty).
  QueryBuilder& cond(SqlFragment fragment);
  QueryBuilder& andIf(bool when, SqlFragment fragment);
  // " AND column = ?" with value bound, when value is not empty.
  QueryBuilder& andEquals(const wchar_t* column, const zelk::String& value);
  // The product filter of the asking connection's product type.
  QueryBuilder& andProduct(const QueryContext& ctx);
  // Leaves out the operator's internal accounts; the query's last fragment.
  QueryBuilder& exclude(const ExclusionList& list);

  // The ordering clause after the last SELECT, e.g. L" order by EventTime DESC".
  QueryBuilder& orderBy(zelk::String clause);
  // One statement per table (each with the ordering clause), instead of one union.
  QueryBuilder& perTable();
  // "size = %d" with the number of tables after each "strSql = %s".
  QueryBuilder& logTableCount();
  // "strSql = %s" with the union so far after each table's SELECT is added,
  // before the statement's own line.
  QueryBuilder& logEachSelect();
  // Keeps every row of the result, for queries that read it twice (moveFirst).
  QueryBuilder& buffered();

  // Runs prepare(*this) now; a zelk::Exception it throws (a request day that
  // is not a date) fails the query at run(), as a failed statement would.
  template <class F>
  QueryBuilder& prepare(F&& prepare) {
    if (!usable()) return *this;
    try {
      prepare(*this);
    } catch (const zelk::Exception& e) {
      m_failure = e.message();
    }
    return *this;
  }

  // The statements as they would run.
  std::vector<Statement> statements() const;

  // Runs the statements through the skeleton: onRow(const Row&) for every
  // row, finish() after the last. True when every statement was read to its
  // end; on failure the error text holds the message and the query's error
  // line is written.
  template <class OnRow, class Finish>
  bool run(OnRow&& onRow, Finish&& finish) {
    if (!startRun()) return false;
    return runQuery(
        m_db, m_name, m_error,
        [this] {
          logSelectsAsAdded();
          return checkedStatements();
        },
        onRow, finish, runOptions(m_streaming));
  }
  template <class OnRow>
  bool run(OnRow&& onRow) {
    return run(onRow, [] {});
  }

  // As run, with onResult(kx::Result&) given each statement's whole result,
  // kept for more than one pass (the query reads it twice: moveFirst), or,
  // with keepRows false, read in one pass with only the current row held.
  // The operation may edit what it listed before, so its lists stay whole.
  template <class OnResult, class Finish>
  bool runPasses(OnResult&& onResult, Finish&& finish, bool keepRows = true) {
    if (!startRun()) return false;
    QueryOptions options = runOptions(!keepRows);
    options.listsInPlace = true;
    return runQueryResults(m_db, m_name, m_error, [this] { return statements(); }, onResult, finish, options);
  }

  // False once the connection check or the preparation failed.
  bool usable() const { return m_connected && !m_failure; }

 private:
  void resetTables();
  void logSelectsAsAdded() const;
  // statements(); a range that selects no table throws, on every backend
  // alike (SQLite would take the empty statement as a success).
  std::vector<Statement> checkedStatements() const;
  // False when the query ends before its statement runs (the connection
  // check, or a preparation failure, which is reported here).
  bool startRun();
  QueryOptions runOptions(bool streaming) const;

  Korvex_DBConnection& m_db;
  const QueryName& m_name;
  zelk::String& m_error;
  std::vector<zelk::String>* m_tables;
  std::vector<zelk::String> m_ownTables;  // the table of from(), when the query passes no list

  std::optional<zelk::String> m_fixedStatement;
  zelk::String m_columns;
  zelk::String m_where;
  std::vector<SqlFragment> m_fragments;
  zelk::String m_orderBy;
  bool m_perTable = false;
  bool m_logTableCount = false;
  bool m_logEachSelect = false;
  bool m_streaming = true;
  bool m_connected;
  std::optional<zelk::String> m_failure;
};

}  // namespace kx
