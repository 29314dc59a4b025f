// The skeleton every query operation follows: connection check, statement
// assembly, "strSql = %s", execution (reopen and retry once), the row loop,
// the reply, closing the result, and one of the two error-line forms. A
// query file supplies only its statement, its row handling and its reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.h"
#include "db/query/query_statement.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_log.h"

namespace kx {

// The columns of the current row, read by name. Each name is looked up
// once per result; later rows read the column at the position found.
class Row {
 public:
  explicit Row(const zelk::AdoRecordset& rs) : m_rs(rs) {}
  bool isNull(const wchar_t* column) const;
  // The column's text with blanks trimmed from both ends, as a view valid
  // until the next row; empty when NULL. For tests and comparisons that
  // need no copy.
  std::wstring_view trimmedView(const wchar_t* column) const;
  // The column's text; false, leaving out unchanged, when it is NULL.
  bool text(const wchar_t* column, zelk::String& out) const;
  // The column's text as it is, without a copy: valid until the next row. False when NULL.
  bool rawView(const wchar_t* column, std::wstring_view& out) const;
  // The column's text with blanks trimmed from both ends, without a copy:
  // valid until the next row (holder keeps converted values). False when NULL.
  bool trimmedView(const wchar_t* column, std::wstring_view& out, zelk::String& holder) const;
  // The column's text with blanks trimmed from both ends; empty when NULL.
  zelk::String trimmed(const wchar_t* column) const;
  // The trimmed text into out, reusing its storage (for row loops); empty when NULL.
  void trimmedInto(const wchar_t* column, zelk::String& out) const;
  // The column's text as it is; empty when NULL.
  zelk::String raw(const wchar_t* column) const;
  // The decimal read of the column's trimmed text; 0 when NULL.
  long long number(const wchar_t* column) const;

  // Each appends the column's text to list: as it is, trimmed, or through
  // normaliseDateTime / normaliseDate. A NULL column appends nothing. True
  // when an entry was appended.
  bool addRaw(const wchar_t* column, std::vector<zelk::String>& list) const;
  bool addTrimmed(const wchar_t* column, std::vector<zelk::String>& list) const;
  bool addDateTime(const wchar_t* column, std::vector<zelk::String>& list) const;
  bool addDate(const wchar_t* column, std::vector<zelk::String>& list) const;
  // Appends the decimal read of the trimmed text; nothing when NULL.
  bool addNumber(const wchar_t* column, std::vector<int32_t>& list) const;

 private:
  // The position of the column in the result, or -1 when it has none (the
  // name forms of the recordset then raise the failure).
  int position(const wchar_t* column) const;

  struct Known {
    const wchar_t* address;  // where the caller's text was last seen
    std::wstring name;       // a copy: that text may live in a buffer that changes
    int index;
  };
  const zelk::AdoRecordset& m_rs;
  mutable std::vector<Known> m_known;  // names seen so far with their positions
};

enum class ErrorLine {
  Comma,      // "Read_Payment_Pay, %s"
  Bracketed,  // "\t [Read_OverviewPayPel4Pel5] %s", then whistle(false)
  Plain,      // the message alone, then whistle(false)
};

struct QueryName {
  const wchar_t* name;
  ErrorLine form;
};

// Writes the query's error line for a failure message.
void logQueryError(const QueryName& query, const zelk::String& message);

struct QueryOptions {
  // Keep only the current row while reading: every query reads its rows in
  // one pass, so none needs the rows kept for a second one.
  bool streaming = true;
  // The operation edits entries it listed before (by place, as rows of one
  // user come in): its reply's lists stay whole until it is done (the size
  // check when the reply is sent still covers them).
  bool listsInPlace = false;
  // The caller has made the connection check itself.
  bool skipConnectionCheck = false;
  // When set, "size = %d" with the number of these tables follows each "strSql = %s".
  const std::vector<zelk::String>* tablesLogged = nullptr;
};

// The result of one statement, for queries that read it more than once:
// forEachRow starts again at the first row each time (the result must be
// kept whole, QueryOptions::streaming false, for a second pass). A reply
// budget, when given (a result read once), hears of every row.
class Result {
 public:
  explicit Result(zelk::AdoRecordset& rs, ReplyBudget* budget = nullptr)
      : m_rs(rs), m_row(rs), m_empty(rs.isEof()), m_budget(budget) {}
  // True when the statement gave no row.
  bool empty() const { return m_empty; }
  template <class OnRow>
  void forEachRow(OnRow&& onRow) {
    if (m_empty) return;
    m_rs.moveFirst();
    while (!m_rs.isEof()) {
      onRow(m_row);
      if (m_budget) m_budget->rowRead();
      m_rs.moveNext();
    }
  }

 private:
  zelk::AdoRecordset& m_rs;
  const Row m_row;
  const bool m_empty;
  ReplyBudget* const m_budget;
};

// Runs the statements in order through db.execute, calling onResult with
// each statement's result, then finish(). build() assembles the statements
// (table selection included) and may throw zelk::Exception for a request it
// cannot serve. True when every statement was read; on failure the error
// text holds the message and the reply keeps what was filled.
template <class Build, class OnResult, class Finish>
bool runQueryResults(Korvex_DBConnection& db, const QueryName& query, zelk::String& error, Build&& build,
                     OnResult&& onResult, Finish&& finish, QueryOptions options = {}) {
  if (!options.skipConnectionCheck && !db.checkConnection(error)) return false;
  try {
    std::vector<Statement> statements = build();
    for (const Statement& st : statements) {
      zelk::Log::message(L"strSql = %s", zelk::Log::shortened(st.sql));
      if (options.tablesLogged) zelk::Log::message(L"size = %d", static_cast<int>(options.tablesLogged->size()));
      zelk::AdoRecordset rs;
      rs.setStreaming(options.streaming);
      db.execute(error, st.sql, st.params, rs);
      // A query that reads a result twice (or edits the rows it listed)
      // keeps its reply's lists whole until it is done.
      Result result(rs, options.streaming && !options.listsInPlace ? db.replyBudget() : nullptr);
      onResult(result);
      rs.close();
    }
    finish();
    return true;
  } catch (const zelk::Exception& e) {
    error = e.message();
    logQueryError(query, e.message());
    return false;
  }
}

// As runQueryResults, with onRow called for every row of each result, once.
template <class Build, class OnRow, class Finish>
bool runQuery(Korvex_DBConnection& db, const QueryName& query, zelk::String& error, Build&& build, OnRow&& onRow,
              Finish&& finish, QueryOptions options = {}) {
  return runQueryResults(
      db, query, error, build, [&](Result& result) { result.forEachRow(onRow); }, finish, options);
}

}  // namespace kx
