// Construction of the statistics connection: it starts from the nightly
// counts, which are the overview query's own (queries/overview_pay.cpp).
#include "db/korvex_query_from_db.h"

namespace {
kx::ExclusionList withoutLastUserId(kx::ExclusionList list) {
  if (!list.userIds.empty()) list.userIds.pop_back();
  return list;
}
}  // namespace

Korvex_QueryFromDB::Korvex_QueryFromDB(uint32_t threadId, const kx::DatabaseSettings& settings,
                                       std::shared_ptr<kx::SharedPayerCounts> shared)
    : Korvex_DBConnection(threadId, settings, L"Korvex.udl"),
      m_pSharedCounts(shared ? std::move(shared) : std::make_shared<kx::SharedPayerCounts>()),
      m_exclusionA(settings.exclusion),
      m_exclusionB(withoutLastUserId(settings.exclusion)) {
  if (m_pSharedCounts->get()) {
    pullCounts();
    return;
  }
  // The connection is not open yet: when the data file cannot be read, the
  // count tried here stops at its connection check and the totals stay 0
  // until the nightly run.
  if (!ReadAsyDataFromXml()) Read_AsyOverviewPay();
  publishCounts();
}

void Korvex_QueryFromDB::pullCounts() {
  if (auto c = m_pSharedCounts->get()) {
    m_iTotalPayNumPel2 = c->pel2;
    m_iTotalPayNumPel3 = c->pel3;
    m_iTotalPayNumPel4 = c->pel4;
    m_iTotalPayNumPel5 = c->pel5;
    m_strUpToTime = c->upToTime;
  }
}

void Korvex_QueryFromDB::publishCounts() {
  m_pSharedCounts->set({m_iTotalPayNumPel2, m_iTotalPayNumPel3, m_iTotalPayNumPel4, m_iTotalPayNumPel5, m_strUpToTime});
}
