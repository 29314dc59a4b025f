#include "db/official_db.h"

OfficialDB::OfficialDB(uint32_t threadId, const kx::DatabaseSettings& settings)
    : Korvex_DBConnection(threadId, settings, L"Korvex_office.udl") {}
