// Construction of the statistics connection: it starts from the nightly
// counts, which are the overview query's own (queries/overview_pay.cpp).
#include "db/korvex_query_from_db.h"

namespace {
kx::ExclusionList withoutLastUserId(kx::ExclusionList list) {
  if (!list.userIds.empty()) list.userIds.pop_back();
  return list;
}
}  // namespace

Korvex_QueryFromDB::Korvex_QueryFromDB(uint32_t threadId, const kx::DatabaseSettings& settings)
    : Korvex_DBConnection(threadId, settings, L"Korvex.udl"),
      m_exclusionA(settings.exclusion),
      m_exclusionB(withoutLastUserId(settings.exclusion)) {
  // The connection is not open yet: when the data file cannot be read, the
  // count tried here stops at its connection check and the totals stay 0
  // until the nightly run.
  if (!ReadAsyDataFromXml()) Read_AsyOverviewPay();
}
