// A SQLite file written by the generator: one connection tuned for bulk
// loading, and prepared INSERTs that bind one row at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace demodata {

// A failed SQLite call, with SQLite's message and the statement.
class SqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SqliteFile {
 public:
  // Creates a new database file at path (which must not exist) with the
  // journal and syncing off: a failed run leaves only a file to delete.
  explicit SqliteFile(const std::string& path);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // Runs one or more statements; throws SqliteError.
  void exec(const std::string& sql);
  // Closes the connection (also done by the destructor); throws SqliteError.
  void close();
  // The connection, for statements the wrapper does not cover.
  sqlite3* handle() const { return m_pDb; }

 private:
  sqlite3* m_pDb = nullptr;
  std::string m_strPath;
};

// INSERT INTO table (columns...) VALUES (?...). Set the row's values by
// column position, then insert(); a column not set in a row is NULL.
class Inserter {
 public:
  Inserter(SqliteFile& file, const std::string& table, const std::vector<std::string>& columns);
  ~Inserter();
  Inserter(const Inserter&) = delete;
  Inserter& operator=(const Inserter&) = delete;

  // Sets a column of the current row to a text (kept until the row is written).
  void text(int column, std::string_view value);
  // Sets a column of the current row to an integer.
  void integer(int column, int64_t value);
  // Sets a column of the current row to NULL.
  void null(int column);
  // Writes the row and starts an empty one; throws SqliteError.
  void insert();
  // Rows written so far.
  int64_t rows() const { return m_iRows; }

 private:
  void check(int rc, const char* what);
  sqlite3* m_pDb;
  sqlite3_stmt* m_pStmt = nullptr;
  std::string m_strSql;
  // Text values stay here until the row is written (bound without a copy).
  std::vector<std::string> m_vecText;
  int64_t m_iRows = 0;
};

}  // namespace demodata
