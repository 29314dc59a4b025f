/*
 * Runs statements on a connection and hands their rows out through Result, with failures thrown as
 * ClientFailure. openConnection picks the SQLite or ODBC client; execute returns a cursor and
 * remembers it weakly, so that closing the connection can detach it. Result pulls rows from that
 * cursor one at a time, keeping them all or, when streaming, just the current one. The functions
 * at the end turn a Cell into text or a 32-bit integer.
 */
#include "db/ado/ado_client.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <limits>
#include <mutex>

#include "db/ado/datalink.h"
#include "db/ado/odbc_client.h"
#include "db/ado/sqlite_client.h"

namespace zelk {

namespace ado {

const wchar_t* const kObjectClosed = L"Operation is not allowed when the object is closed.";
const wchar_t* const kNoCurrentRow =
    L"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a current record.";
const wchar_t* const kItemNotFound = L"Item cannot be found in the collection corresponding to the requested name or ordinal.";
const wchar_t* const kTypeMismatch = L"Type mismatch.";
const wchar_t* const kOutOfRange = L"Out of present range.";
const wchar_t* const kCannotFetchBack = L"Rowset does not support fetching backward.";
const wchar_t* const kQueryTimeout = L"Query timeout expired. ";

String codeErrorText(uint32_t code) {
  // For example, 0x80040205 gives "IDispatch error #5", while 0x80040200 itself lies outside the
  // range and gives "Unknown error 0x80040200".
  if (code >= 0x80040201u && code <= 0x8004FFFFu) return wformat(L"IDispatch error #%d", static_cast<int>(code - 0x80040200u));
  return wformat(L"Unknown error 0x%0lX", static_cast<unsigned long>(code));
}

String clientErrorText(const String& systemMessage, const String* description) {
  String text = systemMessage;
  // Removes one line ending, "\n" before "\r", so the description continues on the same line:
  // "Failed\r\n" and "why" give "Failedwhy".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  text += description ? *description : String(L"(null)");
  return text;
}

// ---- Connection ---------------------------------------------------------

std::shared_ptr<Cursor> Connection::execute(const String& sql, const AdoParams& params) {
  if (!m_bOpen) throw ClientFailure(kObjectClosed, std::nullopt);
  // Cleared here so that a cancel() meant for an earlier statement does not count against this
  // one.
  m_bCancelled.store(false);
  switch (m_pFaultHook && *m_pFaultHook ? (*m_pFaultHook)(sql) : AdoFault::None) {
    case AdoFault::FailStatement:
      throw ClientFailure(L"Injected fault: ", String(L"the statement was made to fail"));
    case AdoFault::DropConnection:
      // A link already lost is not dropped again. Either way control reaches the m_lost check
      // below, which throws the remembered error, so the statement never runs.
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
  // Entries of destroyed cursors are removed at each execute, so the list does not grow with every
  // statement run. The references are weak: the connection does not keep a cursor alive.
  m_cursors.erase(std::remove_if(m_cursors.begin(), m_cursors.end(), [](const auto& w) { return w.expired(); }),
                  m_cursors.end());
  m_cursors.push_back(cursor);
  return cursor;
}

void Connection::close() {
  if (!m_bOpen) return;
  // Cleared before the client is asked to close: if doClose throws, the connection still counts as
  // closed and a second close() does nothing.
  m_bOpen = false;
  closeCursors();
  doClose();
}

void Connection::closeCursors() {
  // Detaching, rather than just closing, is what makes a Result still holding the cursor answer
  // with kObjectClosed.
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
  // The first error is kept, so later statements report the original cause.
  if (!m_lost) m_lost = error;
}

std::shared_ptr<Connection> openConnection(const String& connectionString) {
  const std::string path = dataLinkPathOf(connectionString);
  if (path.empty())
    throw ClientFailure(L"The connection string names no Data Link file: ", String(L"expected File Name=<path>"));
  const DataLink link = loadDataLink(path);
  // SQLite returns before the lock below, so its openings are not serialised.
  if (link.kind == DataLink::Kind::SQLite) return openSqlite(link.sqlitePath);
  // One opening at a time: psqlODBC sets the process's locale while it
  // connects, which another thread's connect must not meet halfway.
  static std::mutex s_opening;
  std::lock_guard<std::mutex> guard(s_opening);
  return openOdbc(link.odbcConnection);
}

// ---- Result -------------------------------------------------------------

namespace {
// Lengths are compared first, then characters one by one; towlower follows the current locale and
// is called just for characters that differ.
bool sameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}
}  // namespace

// The columns are read through m_cursor because the parameter has been moved from. This relies on
// m_cursor being declared before m_columns. The first fetch happens here, so isEof() is meaningful
// at once.
Result::Result(std::shared_ptr<Cursor> cursor, bool streaming)
    : m_cursor(std::move(cursor)), m_columns(m_cursor->columns()), m_bStreaming(streaming) {
  fetchRow();
}

bool Result::fetchRow() {
  if (m_bExhausted) return false;
  // Streaming refills the one row in place; otherwise each row is kept.
  if (!m_bStreaming || m_rows.empty()) m_rows.emplace_back();
  bool fetched = false;
  try {
    fetched = m_cursor->fetch(m_rows.back());
  } catch (...) {
    m_rows.pop_back();  // half refilled: no current row
    throw;
  }
  // The slot made for the next row is removed again, leaving m_index equal to the size, which is
  // what isEof() tests. With three kept rows, the fourth fetch grows m_rows to 4 and shrinks it
  // back to 3 while m_index is 3.
  if (!fetched) {
    m_rows.pop_back();
    m_bExhausted = true;
    m_cursor->close();  // frees the statement (and SQLite's read lock) at once
    return false;
  }
  return true;
}

void Result::checkOpen() const {
  if (!m_bOpen || m_cursor->isDetached()) throw ClientFailure(kObjectClosed, std::nullopt);
}

void Result::moveFirst() {
  checkOpen();
  // Streaming overwrites its single row, so after one moveNext the first row no longer exists.
  // Before that, going back is merely setting the index.
  if (m_bStreaming && m_bPastFirst) throw ClientFailure(kCannotFetchBack, std::nullopt);
  m_index = 0;
}

void Result::moveNext() {
  checkOpen();
  if (isEof()) throw ClientFailure(kNoCurrentRow, std::nullopt);
  if (m_bStreaming) {
    m_bPastFirst = true;
    if (!fetchRow()) m_rows.clear();
    // A streamed row is always at index 0; at the end m_rows is empty, so the same 0 means end of
    // data.
    m_index = 0;
    return;
  }
  ++m_index;
  // The cursor is asked just when the index passes the kept rows. After moveFirst, rows already
  // fetched are walked again without it.
  if (m_index == m_rows.size()) fetchRow();
}

int Result::findColumn(std::wstring_view column) const {
  // When several columns share a name, the first in select order wins.
  for (size_t i = 0; i < m_columns.size(); ++i)
    if (sameName(m_columns[i], column)) return static_cast<int>(i);
  return -1;
}

size_t Result::columnIndex(std::wstring_view column) const {
  checkOpen();
  // A current row is required even though the position does not depend on it. The position stays
  // valid for later rows, as m_columns does not change.
  if (isEof()) throw ClientFailure(kNoCurrentRow, std::nullopt);
  const int i = findColumn(column);
  if (i < 0) throw ClientFailure(kItemNotFound, std::nullopt);
  return static_cast<size_t>(i);
}

const Cell& Result::fieldAt(size_t index) const {
  checkOpen();
  if (isEof()) throw ClientFailure(kNoCurrentRow, std::nullopt);
  if (index >= m_columns.size()) throw ClientFailure(kItemNotFound, std::nullopt);
  return m_rows[m_index][index];
}

void Result::close() {
  if (!m_bOpen) return;
  m_bOpen = false;
  m_rows.clear();
  // The cursor may already be closed, by fetchRow at the end or by detach(), so Cursor::close must
  // tolerate repeated calls.
  m_cursor->close();
}

// ---- Conversions ----------------------------------------------------------

const String& Cell::text() const {
  if (m_bPending) {
    m_bPending = false;
    switch (m_kind) {
      case Kind::Integer: m_wide = std::to_wstring(m_integer); break;
      case Kind::Real: {
        char buf[64];
        // Without a precision, to_chars writes the fewest digits that read back as the same
        // double, with '.' in any locale: 0.1 gives "0.1".
        auto res = std::to_chars(buf, buf + sizeof buf, m_real);
        StringHelper::utf8ToWide(std::string_view(buf, static_cast<size_t>(res.ptr - buf)), m_wide);
        break;
      }
      case Kind::Text: StringHelper::utf8ToWide(m_utf8, m_wide); break;
      case Kind::Null: m_wide.clear(); break;
    }
  }
  return m_wide;
}

void fieldText(const Cell& field, String& out) {
  if (field.isNull()) throw ClientFailure(kTypeMismatch, std::nullopt);
  out.assign(field.text());
}

namespace {
int32_t toInt32(double v) {
  if (!std::isfinite(v)) throw ClientFailure(kOutOfRange, std::nullopt);
  const double r = std::nearbyint(v);  // the default rounding: half to even
  // The range is tested after rounding, since casting a double beyond int32_t is undefined.
  // 2147483647.4 rounds to 2147483647 and passes; 2147483647.5 rounds to 2147483648 and throws.
  if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<int32_t>::max()))
    throw ClientFailure(kOutOfRange, std::nullopt);
  return static_cast<int32_t>(r);
}

// A decimal number: sign, digits with an optional fraction, optional exponent.
bool isDecimalNumber(std::wstring_view s) {
  // i moves over each part in turn, and the text is a number only if it ends at the end. "-.5",
  // "5." and "1e3" pass; "", ".", "1e" and "12abc" do not.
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

// Integers are range-checked, reals go through toInt32, and text is parsed to a double and then
// treated like a real, so the text "12.5" gives 12 and "13.5" gives 14.
int32_t fieldInt(const Cell& field) {
  switch (field.kind()) {
    case Cell::Kind::Null: throw ClientFailure(kTypeMismatch, std::nullopt);
    case Cell::Kind::Integer:
      if (field.integer() < std::numeric_limits<int32_t>::min() || field.integer() > std::numeric_limits<int32_t>::max())
        throw ClientFailure(kOutOfRange, std::nullopt);
      return static_cast<int32_t>(field.integer());
    case Cell::Kind::Real: return toInt32(field.real());
    case Cell::Kind::Text: break;
  }
  String text = field.text();
  text.trim();
  // Checked before parsing because from_chars alone would accept "inf" and would read "12abc" as
  // 12.
  if (!isDecimalNumber(text)) throw ClientFailure(kTypeMismatch, std::nullopt);
  std::string narrow = StringHelper::wideToUtf8(text);
  double v = 0;
  // from_chars takes no leading '+', so it is skipped. narrow[0] exists because the check above
  // demands at least one digit.
  auto res = std::from_chars(narrow.data() + (narrow[0] == '+' ? 1 : 0), narrow.data() + narrow.size(), v);
  // "1e400" does not fit a double and stops here; "3000000000" does fit and is refused by toInt32
  // with the same error.
  if (res.ec == std::errc::result_out_of_range) throw ClientFailure(kOutOfRange, std::nullopt);
  if (res.ec != std::errc()) throw ClientFailure(kTypeMismatch, std::nullopt);
  return toInt32(v);
}

}  // namespace ado
}  // namespace zelk
