#include "db/official_db.h"

OfficialDB::OfficialDB(uint32_t threadId) : Korvex_DBConnection(threadId, L"Korvex_office.udl") {}
