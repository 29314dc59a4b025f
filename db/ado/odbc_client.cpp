#include "db/ado/odbc_client.h"

#include <mutex>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace zelk::ado {

namespace {

// A silent server fails the login after this many seconds instead of hanging the main thread.
constexpr SQLULEN kLoginTimeoutSeconds = 15;
// Longest text a statement parameter may have before it is sent as a long text.
constexpr size_t kMaxShortText = 4000;
// Rows are fetched in blocks into column buffers of about this many bytes
// (at most kMaxBlockRows rows); a text column is bound at its described
// width, at most kMaxBoundText units: a longer value is read on its own.
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kMaxBlockRows = 1000;
constexpr size_t kMaxBoundText = 512;

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

std::u16string toUtf16(const String& s) { return StringHelper::wideToUtf16(s); }
String fromUtf16(const SQLWCHAR* s, size_t n) {
  return StringHelper::utf16ToWide(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// Drivers pass on multi-line server texts; log lines and replies want one line.
String oneLine(const String& text) {
  String out;
  bool blank = false;
  for (wchar_t c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    // A run of blanks is written as one space once a visible character follows, so blanks at
    // either end vanish: "a\r\n  b " becomes "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

struct Diagnostics {
  ClientError error;
  bool lost = false;
  bool timedOut = false;
};

// The driver's word that the statement was stopped at the query time-out:
// ODBC's own state, or PostgreSQL's cancelled statement passed on by psqlODBC.
bool isTimeoutState(std::wstring_view sqlstate) { return sqlstate == L"HYT00" || sqlstate == L"57014"; }

// The diagnostic records of handle after a call returned rc.
Diagnostics diagnose(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc) {
  // ODBC drops a handle's records at the next ordinary call on it, so this must run right after
  // the failing call and before the handle is freed.
  Diagnostics out;
  String firstState, messages;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLWCHAR message[1024];
    SQLSMALLINT length = 0;
    SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                 static_cast<SQLSMALLINT>(sizeof message / sizeof message[0]), &length);
    if (!SQL_SUCCEEDED(r)) break;
    const String st = fromUtf16(state, 5);
    if (i == 1) firstState = st;
    out.lost = out.lost || isLostConnectionState(st);
    out.timedOut = out.timedOut || isTimeoutState(st);
    // The driver reports the full length even when the text was cut to the buffer: a message of
    // 1500 units gives 1500 here and n becomes 1023.
    const size_t n = std::min<size_t>(static_cast<size_t>(length < 0 ? 0 : length), sizeof message / sizeof message[0] - 1);
    const String text = oneLine(fromUtf16(message, n));
    if (text.empty()) continue;
    if (!messages.empty()) messages += L"; ";
    messages += text;
  }
  // Without a record there is just the return code to show; SQL_ERROR, which is -1, reaches
  // codeErrorText() as 0xFFFFFFFF.
  if (firstState.empty())
    out.error = {codeErrorText(static_cast<uint32_t>(static_cast<int32_t>(rc))), std::nullopt};
  else
    out.error = {L"SQLSTATE " + firstState + L": ", messages};
  return out;
}

enum class ColumnKind { Integer, Real, Text };

class OdbcConnection;

class OdbcCursor : public Cursor {
 public:
  OdbcCursor(OdbcConnection* connection, SQLHSTMT stmt) : m_connection(connection), m_stmt(stmt) {}
  ~OdbcCursor() override { close(); }

  // Finds the first result with columns; false when the statement gave none. Throws ClientFailure.
  void describe();
  bool fetch(Row& row) override;
  void close() override;

 private:
  ClientFailure failure(SQLRETURN rc);
  void readText(SQLUSMALLINT column, Cell& cell);
  // Binds every column to a buffer of kBlockBytes' rows; false (nothing
  // bound) when the driver refuses, and the rows are then read cell by cell.
  bool bindBlock(const std::vector<SQLULEN>& sizes);
  void readBound(Row& row);

  // One column's buffer of a block: the values one after the other, each
  // m_width bytes, and their lengths or SQL_NULL_DATA.
  struct Bound {
    SQLLEN width = 0;
    std::vector<uint8_t> values;
    std::vector<SQLLEN> lengths;
  };

  OdbcConnection* m_connection;  // valid while m_stmt is set: the connection detaches its cursors first
  SQLHSTMT m_stmt;
  std::vector<ColumnKind> m_kinds;
  std::vector<Bound> m_bound;  // empty: cells read one by one with SQLGetData
  SQLULEN m_fetched = 0;       // rows in the block fetched last
  SQLULEN m_next = 0;          // the next of them to hand out
};

class OdbcConnection : public Connection {
 public:
  OdbcConnection(SQLHENV env, SQLHDBC dbc) : m_env(env), m_dbc(dbc) {
    // Block fetching needs SQLGetData on a bound column of a block's row,
    // for the values longer than their buffer, and SQLSetPos to reach that
    // row: psqlODBC does both on its forward-only cursors (without saying
    // so of the second); any other driver has to say it.
    SQLUINTEGER extensions = 0, positions = 0;
    SQLWCHAR driver[64] = {0};
    SQLSMALLINT length = 0;
    const bool getData =
        SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)) &&
        (extensions & SQL_GD_BLOCK) && (extensions & SQL_GD_BOUND) && (extensions & SQL_GD_ANY_COLUMN);
    const bool position =
        SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &positions, sizeof positions, nullptr)) &&
        (positions & SQL_CA1_POS_POSITION);
    const bool psqlodbc = SQL_SUCCEEDED(SQLGetInfoW(m_dbc, SQL_DRIVER_NAME, driver, sizeof driver, &length)) &&
                          fromUtf16(driver, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) /
                                                                 sizeof(SQLWCHAR),
                                                             sizeof driver / sizeof driver[0] - 1))
                              .starts_with(L"psqlodbc");
    m_bBlockFetch = getData && (position || psqlodbc);
  }
  bool blockFetch() const { return m_bBlockFetch; }
  ~OdbcConnection() override {
    closeCursors();
    release();
  }

  // The failure of a statement on this connection; notes a lost link.
  ClientFailure statementFailure(SQLHSTMT stmt, SQLRETURN rc) {
    Diagnostics d = diagnose(SQL_HANDLE_STMT, stmt, rc);
    SQLUINTEGER dead = SQL_CD_FALSE;
    // The driver is asked only when the SQLSTATEs named no lost link; if it does not support the
    // attribute, the call fails and the link counts as alive.
    if (!d.lost && SQL_SUCCEEDED(SQLGetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
      d.lost = dead == SQL_CD_TRUE;
    if (d.lost) markLost(d.error);
    // A lost link wins over a time-out. After a cancel the flag decides, whatever SQLSTATE the
    // driver gave; a time-out state counts only if a limit was set, so HYT00 with m_uQueryTimeout
    // 0 stays an ordinary error.
    if (!d.lost && (m_bCancelled.load() || (d.timedOut && m_uQueryTimeout > 0))) return timeoutFailure();
    return ClientFailure(d.error);
  }

  // The statement that cancel() stops: set while it executes or its rows are read.
  void setActive(SQLHSTMT stmt) {
    std::lock_guard<std::mutex> guard(m_activeLock);
    m_activeStmt = stmt;
  }
  // Forgets stmt before its handle is freed, so no cancel can reach a freed handle.
  void forgetActive(SQLHSTMT stmt) {
    std::lock_guard<std::mutex> guard(m_activeLock);
    // A cursor closed late must not clear a newer statement: if B was executed after A, closing A
    // leaves B within reach of cancel().
    if (m_activeStmt == stmt) m_activeStmt = SQL_NULL_HSTMT;
  }

 protected:
  std::shared_ptr<Cursor> doExecute(const String& sql, const AdoParams& params) override {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &stmt);
    if (!SQL_SUCCEEDED(rc)) {
      Diagnostics d = diagnose(SQL_HANDLE_DBC, m_dbc, rc);
      if (d.lost) markLost(d.error);
      throw ClientFailure(d.error);
    }
    auto cursor = std::make_shared<OdbcCursor>(this, stmt);  // frees stmt on every way out
    setActive(stmt);

    // The values stay where they are until SQLExecDirectW has returned.
    std::vector<std::u16string> texts;
    std::vector<SQLINTEGER> ints;
    std::vector<SQL_TIMESTAMP_STRUCT> stamps;
    std::vector<SQLLEN> indicators;
    // SQLBindParameter keeps addresses, not values. Reserving room for every parameter keeps
    // push_back from moving elements already bound; without it the driver could read freed memory
    // at execution.
    texts.reserve(params.size());
    ints.reserve(params.size());
    stamps.reserve(params.size());
    indicators.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
      const AdoValue& v = params[i];
      if (const auto* s = std::get_if<String>(&v)) {
        texts.push_back(toUtf16(*s));
        const std::u16string& t = texts.back();
        indicators.push_back(static_cast<SQLLEN>(t.size() * sizeof(SQLWCHAR)));
        // The size argument counts characters, the indicator bytes. An empty text is declared with
        // size 1, since drivers may refuse 0, while its indicator still says 0. A text of 4000
        // units goes as SQL_WVARCHAR, one of 4001 as SQL_WLONGVARCHAR.
        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              t.size() > kMaxShortText ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                              t.empty() ? 1 : t.size(), 0, const_cast<char16_t*>(t.data()), indicators.back(),
                              &indicators.back());
      } else if (const auto* n = std::get_if<int32_t>(&v)) {
        ints.push_back(*n);
        indicators.push_back(0);
        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ints.back(), 0,
                              &indicators.back());
      } else {
        const std::tm t = std::get<Time>(v).getLocalTime();
        SQL_TIMESTAMP_STRUCT ts{};
        ts.year = static_cast<SQLSMALLINT>(t.tm_year + 1900);
        ts.month = static_cast<SQLUSMALLINT>(t.tm_mon + 1);
        ts.day = static_cast<SQLUSMALLINT>(t.tm_mday);
        ts.hour = static_cast<SQLUSMALLINT>(t.tm_hour);
        ts.minute = static_cast<SQLUSMALLINT>(t.tm_min);
        ts.second = static_cast<SQLUSMALLINT>(t.tm_sec);
        stamps.push_back(ts);
        indicators.push_back(static_cast<SQLLEN>(sizeof ts));
        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0,
                              &stamps.back(), sizeof ts, &indicators.back());
      }
      if (!SQL_SUCCEEDED(rc)) throw statementFailure(stmt, rc);
    }
    if (m_uQueryTimeout > 0) {
      // The number itself travels in the pointer argument, not its address. A driver that refuses
      // the limit fails the statement before it runs.
      rc = SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_uQueryTimeout)), 0);
      if (!SQL_SUCCEEDED(rc)) throw statementFailure(stmt, rc);
    }
    std::u16string text = toUtf16(sql);
    rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
    // SQL_NO_DATA is no failure here: ODBC 3 returns it for an UPDATE or DELETE that touched no
    // rows.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw statementFailure(stmt, rc);
    cursor->describe();
    return cursor;
  }

  void doClose() override {
    SQLRETURN rc = SQL_SUCCESS;
    Diagnostics d;
    if (m_bConnected && !isLost()) {
      // The records are read before release() gives up the handle, and the failure is thrown after
      // it. On a lost link this step is skipped and release() disconnects without reporting
      // errors.
      rc = SQLDisconnect(m_dbc);
      if (!SQL_SUCCEEDED(rc)) d = diagnose(SQL_HANDLE_DBC, m_dbc, rc);
      m_bConnected = false;
    }
    release();
    if (!SQL_SUCCEEDED(rc)) throw ClientFailure(d.error);
  }

  // SQLCancel may be called from another thread while the statement runs.
  void doCancel() override {
    // Held through SQLCancel, so a close() in another thread waits in forgetActive() and frees the
    // handle only after the call has returned.
    std::lock_guard<std::mutex> guard(m_activeLock);
    if (m_activeStmt != SQL_NULL_HSTMT) SQLCancel(m_activeStmt);
  }

  void doDrop() override {
    if (m_bConnected) SQLDisconnect(m_dbc);
    m_bConnected = false;
  }

 private:
  // Frees the handles; a connection still up is disconnected first, errors ignored.
  void release() {
    if (m_bConnected) SQLDisconnect(m_dbc);
    m_bConnected = false;
    // The connection handle must go before its environment. Both are nulled below so that the
    // destructor, running after doClose(), finds nothing left to free.
    if (m_dbc) SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    if (m_env) SQLFreeHandle(SQL_HANDLE_ENV, m_env);
    m_dbc = SQL_NULL_HDBC;
    m_env = SQL_NULL_HENV;
  }

  SQLHENV m_env;
  SQLHDBC m_dbc;
  bool m_bConnected = true;
  bool m_bBlockFetch = false;  // the driver can read rows in blocks (see the constructor)
  std::mutex m_activeLock;                   // guards m_activeStmt against a cancel from another thread
  SQLHSTMT m_activeStmt = SQL_NULL_HSTMT;  // the statement cancel() stops
};

void OdbcCursor::close() {
  if (m_stmt) {
    if (m_connection) m_connection->forgetActive(m_stmt);
    SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
  }
  m_stmt = nullptr;
}

ClientFailure OdbcCursor::failure(SQLRETURN rc) { return m_connection->statementFailure(m_stmt, rc); }

void OdbcCursor::describe() {
  SQLSMALLINT count = 0;
  for (;;) {
    SQLRETURN rc = SQLNumResultCols(m_stmt, &count);
    if (!SQL_SUCCEEDED(rc)) throw failure(rc);
    if (count > 0) break;
    // Row counts of statements before the result come as results of their own.
    rc = SQLMoreResults(m_stmt);
    if (rc == SQL_NO_DATA) {
      close();
      return;
    }
    if (!SQL_SUCCEEDED(rc)) throw failure(rc);
  }
  std::vector<SQLULEN> sizes;
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN rc = SQLDescribeColW(m_stmt, static_cast<SQLUSMALLINT>(i), name,
                                   static_cast<SQLSMALLINT>(sizeof name / sizeof name[0]), &nameLength, &type, &size,
                                   &digits, &nullable);
    if (!SQL_SUCCEEDED(rc)) throw failure(rc);
    const size_t n = std::min<size_t>(static_cast<size_t>(nameLength < 0 ? 0 : nameLength), sizeof name / sizeof name[0] - 1);
    m_columns.push_back(fromUtf16(name, n));
    sizes.push_back(size);
    switch (type) {
      case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIGINT:
        m_kinds.push_back(ColumnKind::Integer);
        break;
      case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
        m_kinds.push_back(ColumnKind::Real);
        break;
      default:
        m_kinds.push_back(ColumnKind::Text);
    }
  }
  if (m_connection->blockFetch()) bindBlock(sizes);
}

bool OdbcCursor::bindBlock(const std::vector<SQLULEN>& sizes) {
  std::vector<Bound> bound(m_kinds.size());
  size_t rowBytes = 0;
  for (size_t i = 0; i < m_kinds.size(); ++i) {
    if (m_kinds[i] == ColumnKind::Text) {
      const size_t units = sizes[i] == 0 ? kMaxBoundText : std::min<size_t>(sizes[i], kMaxBoundText);
      bound[i].width = static_cast<SQLLEN>((units + 1) * sizeof(SQLWCHAR));  // and the terminating zero
    } else {
      bound[i].width = 8;  // SQLBIGINT or double
    }
    rowBytes += static_cast<size_t>(bound[i].width) + sizeof(SQLLEN);
  }
  const size_t rows = std::clamp<size_t>(kBlockBytes / std::max<size_t>(rowBytes, 1), 1, kMaxBlockRows);
  auto refused = [this] {
    SQLFreeStmt(m_stmt, SQL_UNBIND);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    SQLSetStmtAttr(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return false;
  };
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_BIND_BY_COLUMN}), 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttr(m_stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0)) ||
      !SQL_SUCCEEDED(SQLSetStmtAttr(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0)))
    return refused();
  for (size_t i = 0; i < m_kinds.size(); ++i) {
    Bound& b = bound[i];
    b.values.resize(rows * static_cast<size_t>(b.width));
    b.lengths.resize(rows);
    const SQLSMALLINT type = m_kinds[i] == ColumnKind::Integer ? SQL_C_SBIGINT
                             : m_kinds[i] == ColumnKind::Real  ? SQL_C_DOUBLE
                                                               : SQL_C_WCHAR;
    if (!SQL_SUCCEEDED(SQLBindCol(m_stmt, static_cast<SQLUSMALLINT>(i + 1), type, b.values.data(), b.width,
                                  b.lengths.data())))
      return refused();
  }
  m_bound = std::move(bound);
  return true;
}

// The row m_next of the block fetched last. A text longer than its buffer is
// read again whole: the block's cursor is put on that row first.
void OdbcCursor::readBound(Row& row) {
  const size_t r = static_cast<size_t>(m_next);
  bool positioned = false;
  for (size_t i = 0; i < m_bound.size(); ++i) {
    const Bound& b = m_bound[i];
    Cell& cell = row[i];
    const SQLLEN length = b.lengths[r];
    const uint8_t* value = b.values.data() + r * static_cast<size_t>(b.width);
    if (length == SQL_NULL_DATA) {
      cell.setNull();
    } else if (m_kinds[i] == ColumnKind::Integer) {
      SQLBIGINT v;
      std::memcpy(&v, value, sizeof v);
      cell.setInteger(static_cast<int64_t>(v));
    } else if (m_kinds[i] == ColumnKind::Real) {
      double v;
      std::memcpy(&v, value, sizeof v);
      cell.setReal(v);
    } else if (length == SQL_NO_TOTAL || length > b.width - static_cast<SQLLEN>(sizeof(SQLWCHAR))) {
      if (!positioned) {
        const SQLRETURN rc = SQLSetPos(m_stmt, static_cast<SQLSETPOSIROW>(r + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE);
        if (!SQL_SUCCEEDED(rc)) throw failure(rc);
        positioned = true;
      }
      readText(static_cast<SQLUSMALLINT>(i + 1), cell);
    } else {
      StringHelper::utf16ToWide(
          std::u16string_view(reinterpret_cast<const char16_t*>(value), static_cast<size_t>(length) / sizeof(SQLWCHAR)),
          cell.setWide());
    }
  }
}

bool OdbcCursor::fetch(Row& row) {
  if (!m_stmt) {
    if (m_bDetached) throw ClientFailure(kObjectClosed, std::nullopt);
    return false;
  }
  if (!m_bound.empty()) {
    if (m_next >= m_fetched) {
      m_next = m_fetched = 0;
      const SQLRETURN rc = SQLFetch(m_stmt);  // with info: a text longer than its buffer
      if (rc == SQL_NO_DATA) return false;
      if (!SQL_SUCCEEDED(rc)) throw failure(rc);
      if (m_fetched == 0) return false;
    }
    row.resize(m_columns.size());
    readBound(row);
    ++m_next;
    return true;
  }
  SQLRETURN rc = SQLFetch(m_stmt);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) throw failure(rc);
  row.resize(m_columns.size());
  for (size_t i = 0; i < m_columns.size(); ++i) {
    Cell& cell = row[i];
    const SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
    SQLLEN indicator = 0;
    if (m_kinds[i] == ColumnKind::Integer) {
      SQLBIGINT v = 0;
      rc = SQLGetData(m_stmt, column, SQL_C_SBIGINT, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) throw failure(rc);
      if (indicator == SQL_NULL_DATA) cell.setNull();
      else cell.setInteger(static_cast<int64_t>(v));
    } else if (m_kinds[i] == ColumnKind::Real) {
      double v = 0;
      rc = SQLGetData(m_stmt, column, SQL_C_DOUBLE, &v, 0, &indicator);
      if (!SQL_SUCCEEDED(rc)) throw failure(rc);
      if (indicator == SQL_NULL_DATA) cell.setNull();
      else cell.setReal(v);
    } else {
      readText(column, cell);
    }
  }
  return true;
}

void OdbcCursor::readText(SQLUSMALLINT column, Cell& cell) {
  std::u16string text;
  SQLWCHAR buffer[2048];
  const size_t capacity = sizeof buffer / sizeof buffer[0] - 1;  // room for the terminating zero
  // Each SQLGetData call continues where the last one stopped, and indicator gives the bytes that
  // were left before that call. A text of 5000 units comes as 2047, 2047 and 906: the indicators
  // 10000 and 5906 exceed the buffer, 1812 does not.
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(m_stmt, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) throw failure(rc);
    if (indicator == SQL_NULL_DATA) {
      cell.setNull();
      return;
    }
    const bool truncated = rc == SQL_SUCCESS_WITH_INFO &&
                           (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) / sizeof(SQLWCHAR) > capacity);
    const size_t got = truncated ? capacity : static_cast<size_t>(indicator) / sizeof(SQLWCHAR);
    text.append(reinterpret_cast<const char16_t*>(buffer), std::min(got, capacity));
    if (!truncated) break;
  }
  // Converted once at the end, since a surrogate pair may be split between two pieces.
  cell.setWide() = StringHelper::utf16ToWide(text);
}

}  // namespace

// The first two characters of a SQLSTATE are its class, so 08001 and 08S01 both match. Class 57 is
// not taken whole, because 57014 is a cancelled statement and says nothing against the link.
bool isLostConnectionState(std::wstring_view sqlstate) {
  return sqlstate.substr(0, 2) == L"08" || sqlstate == L"57P01";
}

std::shared_ptr<Connection> openOdbc(const String& connectionString) {
  SQLHENV env = SQL_NULL_HENV;
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  if (!SQL_SUCCEEDED(rc)) throw ClientFailure(codeErrorText(static_cast<uint32_t>(static_cast<int32_t>(rc))), std::nullopt);
  // Must come before the connection handle is allocated, which fails without a version. It also
  // selects the ODBC 3 SQLSTATEs, such as HYT00, that this code compares with.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = SQL_NULL_HDBC;
  rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(rc)) {
    Diagnostics d = diagnose(SQL_HANDLE_ENV, env, rc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw ClientFailure(d.error);
  }
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), 0);
  std::u16string text = toUtf16(connectionString);
  SQLWCHAR completed[1024];
  SQLSMALLINT completedLength = 0;
  rc = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLSMALLINT>(text.size()),
                         completed, static_cast<SQLSMALLINT>(sizeof completed / sizeof completed[0]), &completedLength,
                         SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    Diagnostics d = diagnose(SQL_HANDLE_DBC, dbc, rc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw ClientFailure(d.error);
  }
  // From here the connection owns both handles; as the login has succeeded, its m_bConnected
  // starts as true.
  return std::make_shared<OdbcConnection>(env, dbc);
}

}  // namespace zelk::ado
