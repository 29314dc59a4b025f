/*
 * Sets up the office database connection with the batch map it is given, or with a map of its own
 * when that is null.
 */
#include "db/official_db.h"

OfficialDB::OfficialDB(uint32_t threadId, const kx::DatabaseSettings& settings,
                       std::shared_ptr<kx::SharedBatchMap> shared)
    : Korvex_DBConnection(threadId, settings, L"Korvex_office.udl"),
      m_pSharedBatches(shared ? std::move(shared) : std::make_shared<kx::SharedBatchMap>()) {}
