#include "db/ado/sqlite_client.h"

#include <mutex>
#include <sqlite3.h>

#include <chrono>
#include <cwctype>
#include <optional>

namespace zelk::ado {

namespace {

// A busy database (another process writing) is waited for this long before the statement fails.
constexpr int kBusyTimeoutMs = 5000;

// ---- PATINDEX ---------------------------------------------------------------

wchar_t fold(wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); }

// Matches the pattern element at p[pi] against c; len is the element's length.
bool matchElement(std::wstring_view p, size_t pi, wchar_t c, size_t& len) {
  if (p[pi] == '_') {
    len = 1;
    return true;
  }
  if (p[pi] == '[') {
    size_t close = p.find(']', pi + 2);  // "[]...]" holds a ']' first
    if (close != std::wstring_view::npos) {
      len = close - pi + 1;
      size_t i = pi + 1;
      bool negate = p[i] == '^' && i + 1 < close;
      if (negate) ++i;
      bool found = false;
      for (; i < close; ++i) {
        if (i + 2 < close && p[i + 1] == '-') {
          found = found || (fold(c) >= fold(p[i]) && fold(c) <= fold(p[i + 2]));
          i += 2;
        } else {
          found = found || fold(c) == fold(p[i]);
        }
      }
      return found != negate;
    }
  }
  len = 1;  // also an unclosed '[', which stands for itself
  return fold(p[pi]) == fold(c);
}

// LIKE: the whole text matches the whole pattern.
bool like(std::wstring_view p, std::wstring_view t) {
  size_t pi = 0, ti = 0;
  size_t starP = std::wstring_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '%') {
      starP = ++pi;
      starT = ti;
      continue;
    }
    size_t len = 0;
    if (pi < p.size() && matchElement(p, pi, t[ti], len)) {
      pi += len;
      ++ti;
      continue;
    }
    if (starP == std::wstring_view::npos) return false;
    pi = starP;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

void patIndexFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  auto text = [](sqlite3_value* v) {
    const unsigned char* s = sqlite3_value_text(v);
    return StringHelper::utf8ToWide(
        std::string_view(reinterpret_cast<const char*>(s ? s : reinterpret_cast<const unsigned char*>("")),
                         static_cast<size_t>(sqlite3_value_bytes(v))));
  };
  sqlite3_result_int(ctx, patIndex(text(argv[0]), text(argv[1])));
}

// ---- Connection ---------------------------------------------------------------

// SQLite's text for the code, then its message about this failure (or the
// extended code when it has nothing to add).
ClientFailure failureOf(sqlite3* db, int rc) {
  const std::string kind = sqlite3_errstr(rc);
  const std::string message = db ? sqlite3_errmsg(db) : kind;
  return ClientFailure(StringHelper::utf8ToWide(kind) + L": ",
                       message == kind ? wformat(L"code %d", rc) : StringHelper::utf8ToWide(message));
}

class SqliteConnection;

class SqliteCursor : public Cursor {
 public:
  SqliteCursor(SqliteConnection* connection, sqlite3_stmt* stmt) : m_connection(connection), m_stmt(stmt) {
    const int n = stmt ? sqlite3_column_count(stmt) : 0;
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      m_columns.push_back(StringHelper::utf8ToWide(name ? name : ""));
    }
  }
  ~SqliteCursor() override { close(); }

  bool fetch(Row& row) override {
    if (!m_stmt) {
      if (m_bDetached) throw ClientFailure(kObjectClosed, std::nullopt);
      return false;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) throw failure(rc);
    const int n = static_cast<int>(m_columns.size());
    row.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      Cell& cell = row[static_cast<size_t>(i)];
      switch (sqlite3_column_type(m_stmt, i)) {
        case SQLITE_NULL: cell.setNull(); break;
        case SQLITE_INTEGER: cell.setInteger(static_cast<int64_t>(sqlite3_column_int64(m_stmt, i))); break;
        case SQLITE_FLOAT: cell.setReal(sqlite3_column_double(m_stmt, i)); break;
        default: {  // text, and blobs read as their bytes; converted when read
          const unsigned char* s = sqlite3_column_text(m_stmt, i);
          cell.setUtf8(reinterpret_cast<const char*>(s ? s : reinterpret_cast<const unsigned char*>("")),
                       static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)));
        }
      }
    }
    return true;
  }

  void close() override {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }

 private:
  ClientFailure failure(int rc) const;

  SqliteConnection* m_connection;  // valid while m_stmt is set: the connection detaches its cursors first
  sqlite3_stmt* m_stmt;
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : m_db(db) {
    // Every so many virtual machine steps SQLite asks whether to go on: the
    // time-out stops a statement there, while preparing, stepping or fetching.
    sqlite3_progress_handler(m_db, kStepsPerClockLook, &SqliteConnection::onProgress, this);
  }
  ~SqliteConnection() override {
    closeCursors();
    if (m_db) sqlite3_close_v2(m_db);
  }

  // The failure for rc of a statement of this connection: a time-out when the deadline stopped it.
  ClientFailure failure(int rc) const {
    if (rc == SQLITE_INTERRUPT && (m_bCancelled.load() || (m_deadline && Clock::now() >= *m_deadline)))
      return timeoutFailure();
    return failureOf(m_db, rc);
  }

 protected:
  std::shared_ptr<Cursor> doExecute(const String& sql, const AdoParams& params) override {
    m_deadline.reset();
    if (m_uQueryTimeout > 0) m_deadline = Clock::now() + std::chrono::seconds(m_uQueryTimeout);
    const std::string text = StringHelper::wideToUtf8(sql);
    const char* tail = text.c_str();
    const char* const end = tail + text.size();
    size_t nextParam = 0;
    for (;;) {
      sqlite3_stmt* stmt = nullptr;
      const char* rest = nullptr;
      int rc = sqlite3_prepare_v2(m_db, tail, static_cast<int>(end - tail), &stmt, &rest);
      if (rc != SQLITE_OK) throw failure(rc);
      tail = rest;
      while (tail < end && (*tail == ' ' || *tail == '\t' || *tail == '\r' || *tail == '\n' || *tail == ';')) ++tail;
      if (!stmt) {  // nothing but blanks or comments
        if (nextParam != params.size())
          throw ClientFailure(L"Bind parameters: ", wformat(L"%d values for %d placeholders",
                                                            static_cast<int>(params.size()), static_cast<int>(nextParam)));
        return std::make_shared<SqliteCursor>(this, nullptr);
      }
      auto cursor = std::make_shared<SqliteCursor>(this, stmt);
      const bool last = tail >= end;
      bind(stmt, params, nextParam, last);
      if (last) return cursor;
      // A statement before the last one runs to its end; the last one gives the rows.
      Row row;
      while (cursor->fetch(row)) {
      }
    }
  }

  void doClose() override {
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
  }

  void doDrop() override { doClose(); }

 private:
  void bind(sqlite3_stmt* stmt, const AdoParams& params, size_t& next, bool last) {
    const int count = sqlite3_bind_parameter_count(stmt);
    if (next + static_cast<size_t>(count) > params.size() || (last && next + static_cast<size_t>(count) != params.size()))
      throw ClientFailure(L"Bind parameters: ", wformat(L"%d values for %d placeholders", static_cast<int>(params.size()),
                                                        static_cast<int>(next) + count));
    for (int i = 1; i <= count; ++i) {
      const AdoValue& v = params[next++];
      int rc;
      if (const auto* s = std::get_if<String>(&v)) {
        const std::string utf8 = StringHelper::wideToUtf8(*s);
        rc = sqlite3_bind_text(stmt, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
      } else if (const auto* n = std::get_if<int32_t>(&v)) {
        rc = sqlite3_bind_int(stmt, i, *n);
      } else {
        const std::string utf8 = StringHelper::wideToUtf8(std::get<Time>(v).convertToString());
        rc = sqlite3_bind_text(stmt, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) throw failure(rc);
    }
  }

  using Clock = std::chrono::steady_clock;
  static constexpr int kStepsPerClockLook = 10000;

  static int onProgress(void* self) {
    auto* connection = static_cast<SqliteConnection*>(self);
    if (connection->m_bCancelled.load(std::memory_order_relaxed)) return 1;
    const auto& deadline = connection->m_deadline;
    return deadline && Clock::now() >= *deadline ? 1 : 0;
  }

  sqlite3* m_db;
  std::optional<Clock::time_point> m_deadline;  // of the statement running now; none without a time-out
};

ClientFailure SqliteCursor::failure(int rc) const { return m_connection->failure(rc); }

}  // namespace

int patIndex(std::wstring_view pattern, std::wstring_view text) {
  if (pattern.empty()) return 0;
  if (pattern.front() != '%') return like(pattern, text) ? 1 : 0;
  std::wstring_view rest = pattern;
  while (!rest.empty() && rest.front() == '%') rest.remove_prefix(1);
  if (rest.empty()) return text.empty() ? 0 : 1;
  for (size_t i = 0; i < text.size(); ++i)
    if (like(rest, text.substr(i))) return static_cast<int>(i) + 1;
  return 0;
}

std::shared_ptr<Connection> openSqlite(const std::string& path) {
  // SQLite's memory statistics take one process-wide lock on every
  // allocation: with several workers scanning at once they would queue on
  // it. Nothing reads the statistics; off before the first connection (a
  // process that used SQLite before keeps them, harmlessly).
  static std::once_flag s_configured;
  std::call_once(s_configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* db = nullptr;
  // A connection is bound to one thread, so SQLite need not lock per call.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    rc = sqlite3_create_function_v2(db, "PATINDEX", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, patIndexFunction,
                                    nullptr, nullptr, nullptr);
  }
  // A file that is no database opens without complaint; reading the schema finds out.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const std::string kind = sqlite3_errstr(rc);
    const std::string message = db ? sqlite3_errmsg(db) : kind;
    sqlite3_close_v2(db);
    String description = StringHelper::utf8ToWide(path);
    if (message != kind) description = StringHelper::utf8ToWide(message) + L" (" + description + L")";
    throw ClientFailure(StringHelper::utf8ToWide(kind) + L": ", description);
  }
  return std::make_shared<SqliteConnection>(db);
}

}  // namespace zelk::ado
