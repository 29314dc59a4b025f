// The SQLite client: a database file opened read-write (never created),
// with a busy timeout and SQL Server's PATINDEX as a SQL function.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/ado/ado_client.h"

namespace zelk::ado {

// Opens the existing database file at path. Throws ClientFailure.
std::shared_ptr<Connection> openSqlite(const std::string& path);

// SQL Server's PATINDEX: the 1-based position of the first match of pattern
// in text, 0 when none. '%' matches any run, '_' one character, [abc],
// [a-z] and [^...] one character of (or not of) the class; a pattern not
// ending in '%' must match up to the end of the text. Case-insensitive, as
// the server's default collation.
int patIndex(std::wstring_view pattern, std::wstring_view text);

}  // namespace zelk::ado
