/*
 * Builds SELECT statements and keeps the bound values beside the text. Each '?' takes its value by
 * position, so selectFrom and unionOf append text and parameters in the same order.
 */
#include "db/query/query_statement.h"

namespace kx {

using zelk::String;

// No blank is put between the two texts here, unlike in appendText.
SqlFragment& SqlFragment::operator+=(const SqlFragment& o) {
  text += o.text;
  params.insert(params.end(), o.params.begin(), o.params.end());
  return *this;
}

namespace {
// Every fragment is separated from the text before it by a blank.
void appendText(String& sql, const String& part) {
  if (part.empty()) return;
  if (!sql.empty() && sql.back() != ' ' && part.front() != ' ') sql += L" ";
  sql += part;
}
}  // namespace

Statement selectFrom(const String& table, const String& columns, const String& fixedWhere,
                     const std::vector<SqlFragment>& fragments) {
  Statement st;
  st.sql = L"SELECT " + columns + L" FROM " + table;
  // With an empty fixedWhere no WHERE is written, so the first fragment must bring its own instead
  // of opening with AND.
  if (!fixedWhere.empty()) st.sql += L" WHERE " + fixedWhere;
  for (const SqlFragment& f : fragments) {
    appendText(st.sql, f.text);
    st.params.insert(st.params.end(), f.params.begin(), f.params.end());
  }
  return st;
}

Statement unionOf(const std::vector<String>& tables, const String& columns, const String& fixedWhere,
                  const std::vector<SqlFragment>& fragments, const String& orderBy) {
  Statement all;
  for (size_t i = 0; i < tables.size(); ++i) {
    Statement one = selectFrom(tables[i], columns, fixedWhere, fragments);
    if (i) all.sql += L" union all ";
    all.sql += one.sql;
    // Two tables and fragments binding 2 values give 4 parameters, one pair per SELECT.
    all.params.insert(all.params.end(), one.params.begin(), one.params.end());
  }
  all.sql += orderBy;
  return all;
}

}  // namespace kx
