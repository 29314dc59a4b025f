// Data Link (.udl) files: the file names a provider and its init string
// "Key=Value;...", which decides the client and what it connects to. The
// init string holds credentials: nothing here logs it.
#pragma once

#include <string>
#include <vector>

#include "db/ado/ado_client.h"
#include "framework/zelk_string.h"

namespace zelk::ado {

struct InitPair {
  String key;    // as written, blanks trimmed
  String value;  // quotes removed
};

// The pairs of an init string in order; keys compare case-insensitively.
// Values may be quoted with " or ' (a doubled quote stands for itself) or
// with braces (a doubled '}' stands for itself).
std::vector<InitPair> parseInitString(std::wstring_view text);
// The value of key (any case) in pairs, or null.
const String* findInitValue(const std::vector<InitPair>& pairs, std::wstring_view key);

// The init string of a Data Link file's text (UTF-16LE/BE with BOM, or
// UTF-8 with or without BOM): the first non-empty line that does not start
// with '[' or ';'. Empty when there is none.
String initStringOfFile(const std::string& bytes);

struct DataLink {
  enum class Kind { SQLite, Odbc };
  Kind kind = Kind::SQLite;
  std::string sqlitePath;    // SQLite: the database file
  String odbcConnection;     // ODBC: the string for SQLDriverConnectW (credentials: never log)
};

// The client and target an init string names; folder resolves a relative
// SQLite Data Source. Throws ClientFailure for an unknown provider.
DataLink dataLinkFromInitString(std::wstring_view initString, const std::string& folder);
// Reads and interprets the Data Link file at path. Throws ClientFailure.
DataLink loadDataLink(const std::string& path);
// The path of "File Name=<path>", or empty when the string has no File Name.
std::string dataLinkPathOf(const String& connectionString);

// One ODBC connection-string value, braced when it holds ; { } or edge blanks.
String odbcValue(const String& value);

}  // namespace zelk::ado
