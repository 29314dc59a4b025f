/*
 * Opens a database from a Data Link file, runs statements on it and turns fields into text or
 * integers. Connection::execute hands out a cursor and remembers it weakly; a Result pulls rows
 * from that cursor, keeping all of them or, when streaming, just the current one. Closing or
 * losing the connection detaches the live cursors, and Result::checkOpen then refuses their
 * results.
 */
#include "db/ado_client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <limits>
#include <mutex>

#include "db/datalink.h"
#include "db/odbc_client.h"
#include "db/sqlite_client.h"

namespace zelk {

namespace {
std::mutex g_hookLock;
std::function<AdoFault(const String&)> g_faultHook;  // guarded by g_hookLock

AdoFault faultFor(const String& sql) {
  // The hook is copied under the lock and called after its release, so a hook that itself calls
  // setFaultHookForTesting does not deadlock.
  std::function<AdoFault(const String&)> hook;
  {
    std::lock_guard<std::mutex> g(g_hookLock);
    hook = g_faultHook;
  }
  return hook ? hook(sql) : AdoFault::None;
}
}  // namespace

void AdoDatabase::setFaultHookForTesting(std::function<AdoFault(const String& sql)> hook) {
  std::lock_guard<std::mutex> g(g_hookLock);
  g_faultHook = std::move(hook);
}

namespace ado {

const wchar_t* const kObjectClosed = L"Operation is not allowed when the object is closed.";
const wchar_t* const kNoCurrentRow =
    L"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.";
const wchar_t* const kItemNotFound = L"Item cannot be found in the collection corresponding to the requested name or ordinal.";
const wchar_t* const kTypeMismatch = L"Type mismatch.";
const wchar_t* const kOutOfRange = L"Out of present range.";
const wchar_t* const kCannotFetchBack = L"Rowset does not support fetching backward.";
const wchar_t* const kQueryTimeout = L"Query timeout expired. ";

// Codes from 0x80040201 to 0x8004FFFF show their distance from 0x80040200: 0x80040205 gives
// "IDispatch error #5", while 0x80004005 gives "Unknown error 0x80004005".
String codeErrorText(uint32_t code) {
  if (code >= 0x80040201u && code <= 0x8004FFFFu) return wformat(L"IDispatch error #%d", static_cast<int>(code - 0x80040200u));
  return wformat(L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
}

// Removes one line end at most and adds no separator: "Failed.\r\n" with "no table" gives
// "Failed.no table", so a message that needs a space must end in one.
String clientErrorText(const String& systemMessage, const String* description) {
  String text = systemMessage;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  text += description ? *description : String(L"(null)");
  return text;
}

// ---- Connection ---------------------------------------------------------

std::shared_ptr<Cursor> Connection::execute(const String& sql, const AdoParams& params) {
  // The closed check comes before the fault hook and the lost check after it, so an injected drop
  // fails this very statement through m_lost.
  if (!m_bOpen) throw ClientFailure(kObjectClosed, std::nullopt);
  switch (faultFor(sql)) {
    case AdoFault::FailStatement:
      throw ClientFailure(L"Injected fault: ", String(L"the statement was made to fail"));
    case AdoFault::DropConnection:
      if (!isLost()) {
        closeCursors();
        doDrop();
        markLost({L"Communication link failure: ", String(L"the connection to the server was lost")});
      }
      break;
    case AdoFault::None:
      break;
  }
  if (m_lost) throw ClientFailure(*m_lost);
  std::shared_ptr<Cursor> cursor = doExecute(sql, params);
  // Forgets cursors whose results are gone; without this the list would grow by one with every
  // statement.
  m_cursors.erase(std::remove_if(m_cursors.begin(), m_cursors.end(), [](const auto& w) { return w.expired(); }),
                  m_cursors.end());
  m_cursors.push_back(cursor);
  return cursor;
}

void Connection::close() {
  if (!m_bOpen) return;
  // Cleared first, so a second close() does nothing even if a step below throws. Cursors are
  // detached before doClose() ends the connection they read from.
  m_bOpen = false;
  closeCursors();
  doClose();
}

void Connection::closeCursors() {
  for (auto& weak : m_cursors)
    if (auto cursor = weak.lock()) cursor->detach();
  m_cursors.clear();
}

ClientFailure Connection::timeoutFailure() const {
  ClientError error{kQueryTimeout, wformat(L"The statement ran past QueryTimeout = %d s and was stopped.",
                                           static_cast<int>(m_uQueryTimeout))};
  error.timedOut = true;
  return ClientFailure(std::move(error));
}

void Connection::markLost(const ClientError& error) {
  if (!m_lost) m_lost = error;
}

std::shared_ptr<Connection> openConnection(const String& connectionString) {
  const std::string path = dataLinkPathOf(connectionString);
  if (path.empty())
    throw ClientFailure(L"The connection string names no Data Link file: ", String(L"expected File Name=<path>"));
  const DataLink link = loadDataLink(path);
  if (link.kind == DataLink::Kind::SQLite) return openSqlite(link.sqlitePath);
  return openOdbc(link.odbcConnection);
}

// ---- Result -------------------------------------------------------------

namespace {
bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}
}  // namespace

// The cursor must not be null. The first row is fetched here, so a failing first read throws from
// the constructor.
Result::Result(std::shared_ptr<Cursor> cursor, bool streaming)
    : m_cursor(std::move(cursor)), m_columns(m_cursor->columns()), m_bStreaming(streaming) {
  // Names that differ only in case, such as "Id" and "ID", count as duplicates and make field()
  // search from column 0 each time.
  for (size_t i = 0; i < m_columns.size() && m_bDistinctNames; ++i)
    for (size_t j = i + 1; j < m_columns.size(); ++j)
      if (sameName(m_columns[i], m_columns[j])) m_bDistinctNames = false;
  fetchRow();
}

bool Result::fetchRow() {
  if (m_bExhausted) return false;
  // Streaming keeps one row: the next one is read into its storage.
  std::vector<Field> row;
  if (m_bStreaming && !m_rows.empty()) row = std::move(m_rows.back());
  bool fetched = false;
  try {
    fetched = m_cursor->fetch(row);
  } catch (...) {
    if (m_bStreaming) m_rows.clear();  // its storage was being refilled: no current row
    throw;
  }
  if (!fetched) {
    m_bExhausted = true;
    m_cursor->close();  // frees the statement (and SQLite's read lock) at once
    return false;
  }
  if (m_bStreaming) m_rows.clear();
  m_rows.push_back(std::move(row));
  return true;
}

void Result::checkOpen() const {
  // This holds for buffered rows too: once the cursor is detached, rows already in memory can no
  // longer be read.
  if (!m_bOpen || m_cursor->isDetached()) throw ClientFailure(kObjectClosed, std::nullopt);
}

void Result::moveFirst() {
  checkOpen();
  if (m_bStreaming && m_bPastFirst) throw ClientFailure(kCannotFetchBack, std::nullopt);
  m_index = 0;
}

void Result::moveNext() {
  checkOpen();
  if (isEof()) throw ClientFailure(kNoCurrentRow, std::nullopt);
  if (m_bStreaming) {
    m_bPastFirst = true;
    // At the end fetchRow leaves the row it emptied in m_rows; clearing it leaves no stale current
    // row.
    if (!fetchRow()) m_rows.clear();
    m_index = 0;
    return;
  }
  ++m_index;
  // Stored rows are stepped through without fetching. With 3 stored, moving from index 2 to 3
  // reads one more; if there is none, 3 is the position past the end.
  if (m_index == m_rows.size()) fetchRow();
}

// The reference points into the stored row: do not keep it past close(), nor past moveNext() on a
// streaming result.
const Field& Result::field(std::wstring_view column) const {
  checkOpen();
  if (isEof()) throw ClientFailure(kNoCurrentRow, std::nullopt);
  const size_t n = m_columns.size();
  // Row loops read the columns in about the same order on every row: the
  // search starts after the column found last. Only where every name is
  // distinct, so that the first match is the only one.
  const size_t from = m_bDistinctNames ? m_nextColumn : 0;
  for (size_t k = 0; k < n; ++k) {
    // Wraps round to the first column: with 4 columns and from = 3 the order is 3, 0, 1, 2.
    const size_t i = from + k < n ? from + k : from + k - n;
    if (sameName(m_columns[i], column)) {
      m_nextColumn = i + 1 < n ? i + 1 : 0;
      return m_rows[m_index][i];
    }
  }
  throw ClientFailure(kItemNotFound, std::nullopt);
}

void Result::close() {
  if (!m_bOpen) return;
  m_bOpen = false;
  m_rows.clear();
  // fetchRow may already have closed the cursor after the last row, so Cursor::close must accept a
  // second call.
  m_cursor->close();
}

// ---- Conversions ----------------------------------------------------------

String fieldText(const Field& field) {
  if (std::holds_alternative<Null>(field)) throw ClientFailure(kTypeMismatch, std::nullopt);
  if (const auto* i = std::get_if<int64_t>(&field)) return String(std::to_wstring(*i));
  if (const auto* d = std::get_if<double>(&field)) {
    char buf[64];
    // to_chars ignores the locale and writes the shortest text that reads back as the same double:
    // 0.5 gives "0.5", but 100000.0 gives "1e+05".
    auto res = std::to_chars(buf, buf + sizeof buf, *d);
    return StringHelper::utf8ToWide(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  }
  return std::get<String>(field);
}

namespace {
int32_t toInt32(double v) {
  // NaN would slip through both range comparisons below, and casting it to an integer is
  // undefined.
  if (!std::isfinite(v)) throw ClientFailure(kOutOfRange, std::nullopt);
  const double r = std::nearbyint(v);  // the default rounding: half to even
  // Checked after rounding: 2147483647.4 becomes 2147483647 and fits, 2147483647.5 becomes
  // 2147483648 and does not.
  if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<int32_t>::max()))
    throw ClientFailure(kOutOfRange, std::nullopt);
  return static_cast<int32_t>(r);
}

// A decimal number: sign, digits with an optional fraction, optional exponent.
bool isDecimalNumber(std::wstring_view s) {
  // Digits before and after the point are counted together, so "5." and ".5" pass while "." does
  // not; "1e" fails for want of exponent digits.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && std::iswdigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::iswdigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && std::iswdigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}
}  // namespace

int32_t fieldInt(const Field& field) {
  if (std::holds_alternative<Null>(field)) throw ClientFailure(kTypeMismatch, std::nullopt);
  if (const auto* i = std::get_if<int64_t>(&field)) {
    if (*i < std::numeric_limits<int32_t>::min() || *i > std::numeric_limits<int32_t>::max())
      throw ClientFailure(kOutOfRange, std::nullopt);
    return static_cast<int32_t>(*i);
  }
  if (const auto* d = std::get_if<double>(&field)) return toInt32(*d);
  String text = std::get<String>(field);
  text.trim();
  // from_chars alone would accept "inf" and would stop quietly after the 12 in "12abc"; this check
  // demands that the whole text is a number.
  if (!isDecimalNumber(text)) throw ClientFailure(kTypeMismatch, std::nullopt);
  std::string narrow = StringHelper::wideToUtf8(text);
  double v = 0;
  // from_chars refuses a leading plus, so it is skipped; narrow[0] exists because the check above
  // requires a digit. "+12.5" is read as 12.5 and rounds to 12.
  auto res = std::from_chars(narrow.data() + (narrow[0] == '+' ? 1 : 0), narrow.data() + narrow.size(), v);
  if (res.ec == std::errc::result_out_of_range) throw ClientFailure(kOutOfRange, std::nullopt);
  if (res.ec != std::errc()) throw ClientFailure(kTypeMismatch, std::nullopt);
  return toInt32(v);
}

}  // namespace ado
}  // namespace zelk
