/*
 * Keeps rows of account, name and address in one SQLite table through a single connection, m_pDb,
 * which open() must set up before list, add, rename and remove can do their work. Each of those
 * takes m_lock, prepares a Statement, binds and steps it, and has it finalized on return. Names
 * and addresses are checked before the lock is taken; uniqueness is left to the table's own
 * constraint, whose refusal becomes kDuplicate.
 */
#include "tools/web/saved_views.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

namespace kx::web {

namespace {

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* m_pStmt = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_pStmt, nullptr); }
  ~Statement() { sqlite3_finalize(m_pStmt); }
  bool ok() const { return m_pStmt != nullptr; }
  // SQLITE_TRANSIENT has SQLite copy the bytes within the call, so a temporary such as
  // trimmed(name) may be bound. Parameters count from 1, columns from 0.
  void text(int i, const std::string& v) { sqlite3_bind_text(m_pStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT); }
  void number(int i, int64_t v) { sqlite3_bind_int64(m_pStmt, i, v); }
  int step() { return sqlite3_step(m_pStmt); }
  std::string column(int i) {
    // The text is fetched before its byte count, so the count is that of the UTF-8 form. A NULL
    // column reads as an empty string.
    const unsigned char* t = sqlite3_column_text(m_pStmt, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(m_pStmt, i)) : std::string();
  }
};

std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Characters of UTF-8 text (the bytes that do not continue a character).
size_t characters(const std::string& s) {
  size_t n = 0;
  // "查询" is six bytes, but four of them have the form 10xxxxxx, so it counts as 2.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

SavedViews::~SavedViews() {
  if (m_pDb) sqlite3_close(m_pDb);
}

bool SavedViews::open(const std::string& file, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Created readable by the gateway's user alone: the views name what staff look at.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "the saved views file " + file + " cannot be opened";
    return false;
  }
  ::close(fd);
  // Without SQLITE_OPEN_CREATE the file must exist by now; one just created empty is accepted as a
  // new database.
  if (sqlite3_open_v2(file.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    error = "the saved views file " + file + " cannot be opened: " + sqlite3_errmsg(m_pDb);
    // A failed open can still leave a handle to close, once its message has been read. A null
    // m_pDb is how the other methods tell that there is no database.
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    return false;
  }
  sqlite3_busy_timeout(m_pDb, 2000);
  const char* schema =
      "CREATE TABLE IF NOT EXISTS saved_view (id INTEGER PRIMARY KEY, account TEXT NOT NULL, name TEXT NOT NULL, "
      "address TEXT NOT NULL, UNIQUE (account, name))";
  char* message = nullptr;
  if (sqlite3_exec(m_pDb, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    error = "the saved views file " + file + " is not usable: " + (message ? message : "?");
    sqlite3_free(message);
    sqlite3_close(m_pDb);
    m_pDb = nullptr;
    return false;
  }
  return true;
}

bool SavedViews::goodName(const std::string& name) {
  const std::string t = trimmed(name);
  if (t.empty() || characters(t) > 60) return false;
  // Unsigned, so that bytes of multi-byte characters do not compare as below 0x20. A tab inside
  // the name is refused; one at its ends has been trimmed.
  for (unsigned char c : t)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

bool SavedViews::goodAddress(const std::string& address) {
  if (address.size() < 3 || address.size() > 2000 || address.rfind("#/", 0) != 0) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

SavedViews::Outcome SavedViews::failed() {
  // Called with m_lock held, and before another call on the connection replaces its error text.
  m_strError = m_pDb ? sqlite3_errmsg(m_pDb) : "the saved views file is not open";
  return Outcome::kFailed;
}

std::string SavedViews::lastError() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_strError;
}

std::vector<SavedView> SavedViews::list(const std::string& account) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<SavedView> views;
  if (!m_pDb) return views;
  Statement s(m_pDb, "SELECT id, name, address FROM saved_view WHERE account = ? ORDER BY name, id");
  if (!s.ok()) return views;
  s.text(1, account);
  while (s.step() == SQLITE_ROW)
    views.push_back({sqlite3_column_int64(s.m_pStmt, 0), s.column(1), s.column(2)});
  return views;
}

SavedViews::Outcome SavedViews::add(const std::string& account, const std::string& name, const std::string& address,
                                    int64_t& id) {
  if (!goodName(name)) return Outcome::kBadName;
  if (!goodAddress(address)) return Outcome::kBadAddress;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pDb) return failed();
  Statement s(m_pDb, "INSERT INTO saved_view (account, name, address) VALUES (?, ?, ?)");
  if (!s.ok()) return failed();
  s.text(1, account);
  s.text(2, trimmed(name));
  s.text(3, address);
  const int rc = s.step();
  if (rc == SQLITE_CONSTRAINT) return Outcome::kDuplicate;
  if (rc != SQLITE_DONE) return failed();
  // The id column is the table's rowid, so this is the new row's id; m_lock keeps another insert
  // from coming between. Other outcomes leave the caller's id alone.
  id = sqlite3_last_insert_rowid(m_pDb);
  return Outcome::kDone;
}

SavedViews::Outcome SavedViews::rename(const std::string& account, int64_t id, const std::string& name) {
  if (!goodName(name)) return Outcome::kBadName;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pDb) return failed();
  Statement s(m_pDb, "UPDATE saved_view SET name = ? WHERE id = ? AND account = ?");
  if (!s.ok()) return failed();
  s.text(1, trimmed(name));
  s.number(2, id);
  s.text(3, account);
  const int rc = s.step();
  if (rc == SQLITE_CONSTRAINT) return Outcome::kDuplicate;
  if (rc != SQLITE_DONE) return failed();
  // No row matches when the id is unknown or belongs to another account, and both give kNotFound.
  // Renaming a view to the name it already has still counts as one change, so it gives kDone.
  return sqlite3_changes(m_pDb) == 1 ? Outcome::kDone : Outcome::kNotFound;
}

SavedViews::Outcome SavedViews::remove(const std::string& account, int64_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pDb) return failed();
  Statement s(m_pDb, "DELETE FROM saved_view WHERE id = ? AND account = ?");
  if (!s.ok()) return failed();
  s.number(1, id);
  s.text(2, account);
  if (s.step() != SQLITE_DONE) return failed();
  return sqlite3_changes(m_pDb) == 1 ? Outcome::kDone : Outcome::kNotFound;
}

}  // namespace kx::web
