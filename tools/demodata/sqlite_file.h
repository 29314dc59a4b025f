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
  sqlite3* handle() const { return m_db; }

 private:
  sqlite3* m_db = nullptr;
  std::string m_path;
};

// INSERT INTO table (columns...) VALUES (?...). Set the row's values by
// column position, then insert(); a column not set in a row is NULL.
class Inserter {
 public:
  Inserter(SqliteFile& file, const std::string& table, const std::vector<std::string>& columns);
  ~Inserter();
  Inserter(const Inserter&) = delete;
  Inserter& operator=(const Inserter&) = delete;

  void text(int column, std::string_view value);
  void integer(int column, int64_t value);
  void null(int column);
  // Writes the row and starts an empty one; throws SqliteError.
  void insert();
  int64_t rows() const { return m_rows; }

 private:
  void check(int rc, const char* what);
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
  std::string m_sql;
  // Text values stay here until the row is written (bound without a copy).
  std::vector<std::string> m_text;
  int64_t m_rows = 0;
};

}  // namespace demodata
