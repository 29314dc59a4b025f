// The ODBC client (unixODBC, wide API): SQL Server through FreeTDS or
// another driver, PostgreSQL through psqlODBC, whatever the Data Link names.
#pragma once

#include <memory>
#include <string_view>

#include "db/ado/ado_client.h"

namespace zelk::ado {

// Connects with SQLDriverConnectW (no prompt, 15 s login timeout). Throws ClientFailure.
std::shared_ptr<Connection> openOdbc(const String& connectionString);

// True for the SQLSTATEs of a connection that is gone: class 08 and 57P01.
bool isLostConnectionState(std::wstring_view sqlstate);

}  // namespace zelk::ado
