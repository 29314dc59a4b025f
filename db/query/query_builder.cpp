/*
 * Gathers the pieces of one query through chained calls and turns them into statements for the
 * query skeleton. Columns, conditions and ordering are only stored, while the table list is filled
 * as soon as a table call is made. Fragments keep the order of the calls, and their bound values
 * go with them. A failed connection check or an unreadable request day is remembered: range,
 * tablesFor and monthlyTables then do nothing, and startRun ends the run before a statement is
 * built.
 */
#include "db/query/query_builder.h"

#include "framework/zelk_exception.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

namespace kx {

using zelk::String;

// Without a caller's list m_tables points at this object's own m_ownTables, so a copied builder
// would still use the list of the first. name and error are kept as references and have to outlive
// the builder.
QueryBuilder::QueryBuilder(Korvex_DBConnection& db, const QueryName& name, String& error, std::vector<String>* tables)
    : m_db(db), m_name(name), m_error(error), m_tables(tables ? tables : &m_ownTables) {
  m_connected = m_db.checkConnection(m_error);
}

QueryBuilder& QueryBuilder::select(String columns) {
  m_columns = std::move(columns);
  return *this;
}

QueryBuilder& QueryBuilder::where(String fixed) {
  m_where = std::move(fixed);
  return *this;
}

QueryBuilder& QueryBuilder::from(String table) {
  m_tables->assign(1, std::move(table));
  return *this;
}

QueryBuilder& QueryBuilder::statement(String sql) {
  m_fixedStatement = std::move(sql);
  return *this;
}

void QueryBuilder::resetTables() { m_tables->clear(); }

// With an empty startDay, endDay is not looked at. Otherwise both days are parsed before the
// fragment is added, and an exception from either is kept by prepare until the run. For 2016-8-1
// to 2016-8-2 the bound instants are 2016-08-01 00:00:00 and 2016-08-02 23:59:59;
// Bounds::Exclusive leaves out rows at exactly these two instants.
QueryBuilder& QueryBuilder::range(const TableFamily& family, const String& startDay, const String& endDay,
                                  Bounds bounds) {
  return prepare([&](QueryBuilder& q) {
    q.resetTables();
    if (startDay.empty()) {
      selectTables(*q.m_tables, family, 0, zelk::time(nullptr), zelk::time(nullptr));
      return;
    }
    const int64_t start = requestInstant(L"m_strStartDate", startDay, L"00:00:00");
    const int64_t end = requestInstant(L"m_strEndDate", endDay, L"23:59:59");
    const wchar_t* text = bounds == Bounds::Inclusive ? L" AND EventTime >= ? AND EventTime <= ?"
                                                      : L" AND EventTime > ? AND EventTime < ?";
    q.m_fragments.emplace_back(text, zelk::AdoParams{zelk::Time(start), zelk::Time(end)});
    selectTables(*q.m_tables, family, start, end, zelk::time(nullptr));
  });
}

QueryBuilder& QueryBuilder::tablesFor(const TableFamily& family, int64_t start, int64_t end) {
  if (!usable()) return *this;
  resetTables();
  selectTables(*m_tables, family, start, end, zelk::time(nullptr));
  return *this;
}

QueryBuilder& QueryBuilder::monthlyTables(const String& base, const String& from, const String& to) {
  if (!usable()) return *this;
  resetTables();
  appendMonthlyTables(*m_tables, base, from, to);
  return *this;
}

QueryBuilder& QueryBuilder::cond(SqlFragment fragment) {
  if (!fragment.empty()) m_fragments.push_back(std::move(fragment));
  return *this;
}

QueryBuilder& QueryBuilder::andIf(bool when, SqlFragment fragment) {
  if (when) cond(std::move(fragment));
  return *this;
}

// The column name is pasted into the text and only the value is bound, so column has to be a name
// from the code.
QueryBuilder& QueryBuilder::andEquals(const wchar_t* column, const String& value) {
  if (value.empty()) return *this;
  return cond(SqlFragment(zelk::wformat(L" AND %s = ?", column), {value}));
}

QueryBuilder& QueryBuilder::andProduct(const QueryContext& ctx) {
  const String filter = productFilter(ctx.productType);
  if (filter.empty()) return *this;
  return cond(SqlFragment(L" " + filter));
}

QueryBuilder& QueryBuilder::exclude(const ExclusionList& list) { return cond(exclusionCondition(list)); }

QueryBuilder& QueryBuilder::orderBy(String clause) {
  m_orderBy = std::move(clause);
  return *this;
}

QueryBuilder& QueryBuilder::perTable() {
  m_perTable = true;
  return *this;
}

QueryBuilder& QueryBuilder::logTableCount() {
  m_logTableCount = true;
  return *this;
}

QueryBuilder& QueryBuilder::logEachSelect() {
  m_logEachSelect = true;
  return *this;
}

void QueryBuilder::logSelectsAsAdded() const {
  if (!m_logEachSelect || m_fixedStatement || m_perTable) return;
  String sql;
  for (size_t i = 0; i < m_tables->size(); ++i) {
    if (i) sql += L" union all ";
    sql += selectFrom((*m_tables)[i], m_columns, m_where, m_fragments).sql;
    // Each line quotes the union so far: cut, so the lines grow with the tables, not with their square.
    zelk::Log::message(L"strSql = %s", zelk::Log::shortened(sql));
  }
}

QueryBuilder& QueryBuilder::buffered() {
  m_streaming = false;
  return *this;
}

std::vector<Statement> QueryBuilder::checkedStatements() const {
  // With perTable an empty list would give no statement at all, and so nothing that could fail.
  if (!m_fixedStatement && m_tables->empty()) ZELK_THROW("Korvex_QueryFromDB", String(L"no table for the date range"));
  return statements();
}

bool QueryBuilder::startRun() {
  if (!m_connected) return false;
  if (m_failure) {
    m_error = *m_failure;
    logQueryError(m_name, *m_failure);
    return false;
  }
  return true;
}

QueryOptions QueryBuilder::runOptions(bool streaming) const {
  QueryOptions options;
  // The constructor, or the day loop before its first builder, has already made the check.
  options.skipConnectionCheck = true;
  options.streaming = streaming;
  options.tablesLogged = m_logTableCount ? m_tables : nullptr;
  return options;
}

std::vector<Statement> QueryBuilder::statements() const {
  if (m_fixedStatement) return {Statement{*m_fixedStatement, {}}};
  if (!m_perTable) return {unionOf(*m_tables, m_columns, m_where, m_fragments, m_orderBy)};
  std::vector<Statement> out;
  out.reserve(m_tables->size());
  // The ordering holds within one table only; across tables the statements follow the order of the
  // list.
  for (const String& table : *m_tables) {
    Statement st = selectFrom(table, m_columns, m_where, m_fragments);
    st.sql += m_orderBy;
    out.push_back(std::move(st));
  }
  return out;
}

}  // namespace kx
