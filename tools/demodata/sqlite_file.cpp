/*
 * SqliteFile owns the connection, and Inserter borrows its handle to run one prepared INSERT many
 * times: bind the columns, call insert(), repeat. Errors surface as SqliteError with the SQL or
 * path. An Inserter must be destroyed before close(), because SQLite refuses to close a connection
 * with open statements.
 */
#include "tools/demodata/sqlite_file.h"

namespace demodata {

SqliteFile::SqliteFile(const std::string& path) : m_strPath(path) {
  const int rc = sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(rc);
    // A failed open can still hand back a handle, and the destructor does not run after a throw
    // here, so it is closed now, once the message is copied.
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    throw SqliteError("cannot create " + path + ": " + message);
  }
  // Bulk load: no rollback journal and no fsync. The file is written under a
  // temporary name and only renamed into place once it is complete.
  exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA locking_mode=EXCLUSIVE;"
       "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-262144;");
}

SqliteFile::~SqliteFile() {
  if (m_pDb) sqlite3_close(m_pDb);
}

void SqliteFile::exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(m_pDb, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(m_pDb);
    sqlite3_free(err);
    throw SqliteError(m_strPath + ": " + message + "\n  in: " + sql.substr(0, 300));
  }
}

void SqliteFile::close() {
  if (!m_pDb) return;
  const int rc = sqlite3_close(m_pDb);
  if (rc != SQLITE_OK) throw SqliteError(m_strPath + ": close failed: " + sqlite3_errmsg(m_pDb));
  m_pDb = nullptr;
}

Inserter::Inserter(SqliteFile& file, const std::string& table, const std::vector<std::string>& columns)
    : m_pDb(file.handle()), m_vecText(columns.size()) {
  m_strSql = "INSERT INTO " + table + " (";
  std::string values;
  for (size_t i = 0; i < columns.size(); ++i) {
    m_strSql += (i ? "," : "") + columns[i];
    values += i ? ",?" : "?";
  }
  m_strSql += ") VALUES (" + values + ")";
  check(sqlite3_prepare_v2(m_pDb, m_strSql.c_str(), -1, &m_pStmt, nullptr), "prepare");
}

Inserter::~Inserter() { sqlite3_finalize(m_pStmt); }

void Inserter::check(int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE) return;
  throw SqliteError(std::string(what) + " failed: " + sqlite3_errmsg(m_pDb) + "\n  in: " + m_strSql);
}

void Inserter::text(int column, std::string_view value) {
  std::string& slot = m_vecText.at(static_cast<size_t>(column));
  // SQLITE_STATIC means SQLite keeps only the pointer, so the text must stay in its column's slot
  // until the row is inserted, and m_vecText must never be resized.
  slot.assign(value);
  check(sqlite3_bind_text(m_pStmt, column + 1, slot.data(), static_cast<int>(slot.size()), SQLITE_STATIC), "bind");
}

void Inserter::integer(int column, int64_t value) { check(sqlite3_bind_int64(m_pStmt, column + 1, value), "bind"); }

void Inserter::null(int column) { check(sqlite3_bind_null(m_pStmt, column + 1), "bind"); }

void Inserter::insert() {
  check(sqlite3_step(m_pStmt), "insert");
  sqlite3_reset(m_pStmt);
  // Columns not bound for the next row become NULL instead of repeating this row's values.
  sqlite3_clear_bindings(m_pStmt);
  ++m_iRows;
}

}  // namespace demodata
