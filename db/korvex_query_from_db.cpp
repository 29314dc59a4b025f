#include "db/korvex_query_from_db.h"

#include "db/query_tables.h"

// The constructor and the queries are defined under queries/: they use the
// data files, which this folder does not.

void Korvex_QueryFromDB::appendMonthlyTables(const zelk::String& base, const zelk::String& from,
                                             const zelk::String& to) {
  kx::appendMonthlyTables(m_logTables, base, from, to);
}
