#include "db/korvex_query_from_db.h"

#include "db/query_tables.h"

Korvex_QueryFromDB::Korvex_QueryFromDB(uint32_t threadId) : Korvex_DBConnection(threadId, L"Korvex.udl") {
  // The connection is not open yet: when the data file cannot be read, the
  // count tried here stops at its connection check and the totals stay 0
  // until the nightly run.
  if (!ReadAsyDataFromXml()) Read_AsyOverviewPay();
}

void Korvex_QueryFromDB::appendMonthlyTables(const zelk::String& base, const zelk::String& from,
                                             const zelk::String& to) {
  kx::appendMonthlyTables(m_logTables, base, from, to);
}
