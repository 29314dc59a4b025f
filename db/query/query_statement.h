// Statement assembly. A condition fragment is statement text with the
// values it binds; values from a request only ever travel as parameters.
// A union statement repeats one SELECT per table, each with its own copy
// of the parameters, joined with " union all ", ordered once at the end.
#pragma once

#include <vector>

#include "db/ado/ado_database.h"

namespace kx {

struct SqlFragment {
  zelk::String text;           // begins with a blank, e.g. L" AND UserId = ?"
  zelk::AdoParams params;      // one value per '?' in text, in order

  SqlFragment() = default;
  SqlFragment(zelk::String t) : text(std::move(t)) {}
  SqlFragment(zelk::String t, zelk::AdoParams p) : text(std::move(t)), params(std::move(p)) {}
  bool empty() const { return text.empty(); }
  SqlFragment& operator+=(const SqlFragment& o);
};

struct Statement {
  zelk::String sql;
  zelk::AdoParams params;
};

// One SELECT: "SELECT columns FROM table WHERE fixed" + fragments in order.
Statement selectFrom(const zelk::String& table, const zelk::String& columns, const zelk::String& fixedWhere,
                     const std::vector<SqlFragment>& fragments);

// The SELECT of every table, joined with " union all ", then orderBy (e.g.
// L" order by EventTime DESC"). No table gives the ordering clause alone,
// which the database rejects.
Statement unionOf(const std::vector<zelk::String>& tables, const zelk::String& columns, const zelk::String& fixedWhere,
                  const std::vector<SqlFragment>& fragments, const zelk::String& orderBy);

}  // namespace kx
