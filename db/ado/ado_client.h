// The client side of zelk::AdoDatabase: one connection to a database, the
// cursor of one statement, and the failures they raise. SQLite and ODBC
// each implement Connection; AdoDatabase and AdoRecordset only see this.
// Every object here is used on the thread of the AdoDatabase that made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/ado/ado_database.h"

namespace zelk::ado {

// The text of a failure code that has no message of its own:
// "IDispatch error #n" for 0x80040201..0x8004FFFF (n = code - 0x80040200),
// otherwise "Unknown error 0x<CODE>" in upper-case hexadecimal.
String codeErrorText(uint32_t code);

// The client error text: the system message directly followed by the
// description, or by "(null)" when the client attached none.
String clientErrorText(const String& systemMessage, const String* description);

// A failure as the client reports it.
struct ClientError {
  String systemMessage;                // what kind of failure
  std::optional<String> description;   // the client's own words, when it gave any
  bool timedOut = false;               // the statement ran past the query time-out and was stopped

  String text() const { return clientErrorText(systemMessage, description ? &*description : nullptr); }
  // The description as the log lines print it.
  String descriptionOrNull() const { return description ? *description : String(L"(null)"); }
};

// Thrown by the client objects; AdoDatabase and AdoRecordset turn it into
// their own log lines and exceptions.
class ClientFailure : public std::exception {
 public:
  explicit ClientFailure(ClientError error) : m_error(std::move(error)) {}
  ClientFailure(String systemMessage, std::optional<String> description)
      : m_error{std::move(systemMessage), std::move(description)} {}
  const ClientError& error() const { return m_error; }
  const char* what() const noexcept override { return "database client failure"; }

 private:
  ClientError m_error;
};

// Texts of the failures the wrapper raises itself.
extern const wchar_t* const kObjectClosed;   // a closed connection or result
extern const wchar_t* const kNoCurrentRow;   // a field read at the end
extern const wchar_t* const kItemNotFound;   // an unknown column name
extern const wchar_t* const kTypeMismatch;   // NULL or text that is no number
extern const wchar_t* const kOutOfRange;     // a number beyond 32 bits
extern const wchar_t* const kCannotFetchBack;  // moveFirst on a streamed result
extern const wchar_t* const kQueryTimeout;     // a statement stopped at the query time-out

// One column value of one row. Text that the client delivers as UTF-8 stays
// so until it is read: most columns of a wide row are never read, or only
// compared. A cell keeps its buffers from row to row, so refilling a row in
// place allocates nothing once the longest values have been seen.
class Cell {
 public:
  enum class Kind : uint8_t { Null, Integer, Real, Text };

  Kind kind() const { return m_kind; }
  bool isNull() const { return m_kind == Kind::Null; }
  int64_t integer() const { return m_integer; }
  double real() const { return m_real; }
  // The text form (integers decimal, reals shortest, text as stored),
  // converted on the first read of this row's value. Not for NULL.
  const String& text() const;

  void setNull() { m_kind = Kind::Null; }
  void setInteger(int64_t v) { set(Kind::Integer); m_integer = v; }
  void setReal(double v) { set(Kind::Real); m_real = v; }
  void setUtf8(const char* text, size_t bytes) {
    set(Kind::Text);
    m_utf8.assign(text, bytes);
  }
  // Text the client delivers wide: fill the returned string.
  String& setWide() {
    m_kind = Kind::Text;
    m_bPending = false;
    m_wide.clear();
    return m_wide;
  }

 private:
  void set(Kind kind) {
    m_kind = kind;
    m_bPending = true;
  }
  Kind m_kind = Kind::Null;
  int64_t m_integer = 0;
  double m_real = 0;
  std::string m_utf8;              // Text from UTF-8, while m_bPending
  mutable String m_wide;           // the text form once made
  mutable bool m_bPending = false; // m_wide is not yet this value's
};
using Row = std::vector<Cell>;

// The rows of one executed statement, fetched one at a time.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Column names in select order.
  const std::vector<String>& columns() const { return m_columns; }
  // Reads the next row into row (resized to the column count), reusing its
  // cells; false at the end. Throws ClientFailure.
  virtual bool fetch(Row& row) = 0;
  // Releases the client's statement; later fetches fail. Never throws.
  virtual void close() = 0;
  // Closed by its connection's close: the result is closed with it.
  void detach() {
    m_bDetached = true;
    close();
  }
  bool isDetached() const { return m_bDetached; }

 protected:
  std::vector<String> m_columns;
  bool m_bDetached = false;
};

// One open connection. Closing it (or dropping the last reference) closes
// the cursors it handed out first, so no statement outlives its connection.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs sql with params bound in order; statements without rows give a cursor without rows. Throws ClientFailure.
  std::shared_ptr<Cursor> execute(const String& sql, const AdoParams& params);
  // False once closed (a link lost underneath stays "open" until closed, as the server cannot say).
  bool isOpen() const { return m_bOpen; }
  // Closes the cursors, then the connection. Throws ClientFailure when the client refuses.
  void close();
  // Longest time a statement may run, from its execute to its last row, in seconds; 0 = no limit.
  void setQueryTimeout(uint32_t seconds) { m_uQueryTimeout = seconds; }
  // The test seam of AdoDatabase::setFaultHook; null = none.
  void setFaultHook(std::shared_ptr<const std::function<AdoFault(const String&)>> hook) { m_pFaultHook = std::move(hook); }
  // Stops the statement running now (executing or fetching) as the time-out
  // would: it fails with the time-out failure. Thread safe; nothing when none runs.
  void cancel() {
    m_bCancelled.store(true);
    doCancel();
  }

 protected:
  virtual std::shared_ptr<Cursor> doExecute(const String& sql, const AdoParams& params) = 0;
  // Releases the client's connection; throws ClientFailure.
  virtual void doClose() = 0;
  // Cuts the link to the server as a dead network would.
  virtual void doDrop() = 0;
  // Asks the client to stop the running statement. Called from any thread.
  virtual void doCancel() {}
  // Closes every cursor still open.
  void closeCursors();
  // Remembers that the link is gone: every later statement fails with error.
  void markLost(const ClientError& error);
  bool isLost() const { return m_lost.has_value(); }
  // The failure of a statement that ran past the query time-out.
  ClientFailure timeoutFailure() const;

  bool m_bOpen = true;
  uint32_t m_uQueryTimeout = 0;  // seconds; 0 = none
  std::atomic<bool> m_bCancelled{false};  // cancel() since the last execute began
  std::shared_ptr<const std::function<AdoFault(const String&)>> m_pFaultHook;
  std::optional<ClientError> m_lost;
  std::vector<std::weak_ptr<Cursor>> m_cursors;
};

// Opens what "File Name=<udl>" names. Throws ClientFailure (never logs: the
// caller does, and never with the Data Link file's contents).
std::shared_ptr<Connection> openConnection(const String& connectionString);

// A result attached to an AdoRecordset: the cursor and the rows fetched so
// far (or only the current one when streaming).
class Result {
 public:
  // Fetches the first row. Throws ClientFailure.
  Result(std::shared_ptr<Cursor> cursor, bool streaming);
  // Behind the last row.
  bool isEof() const { return m_index >= m_rows.size(); }
  // Back to the first row; a streamed result only while still on it. Throws ClientFailure.
  void moveFirst();
  // To the next row, fetched from the cursor when not kept yet. Throws ClientFailure.
  void moveNext();
  // The named column (any case) of the current row. Throws ClientFailure.
  const Cell& field(std::wstring_view column) const { return fieldAt(columnIndex(column)); }
  // The position of the named column (any case); throws ClientFailure when there is none.
  size_t columnIndex(std::wstring_view column) const;
  // The same without throwing; -1 when there is none.
  int findColumn(std::wstring_view column) const;
  // The column at a position of the current row. Throws ClientFailure.
  const Cell& fieldAt(size_t index) const;
  // Throws ClientFailure when closed, by itself or with its connection.
  void checkOpen() const;
  // Drops the rows and releases the cursor. Never throws.
  void close();

 private:
  // Appends the cursor's next row; false at its end (the cursor is then released).
  bool fetchRow();

  std::shared_ptr<Cursor> m_cursor;
  std::vector<String> m_columns;
  std::vector<Row> m_rows;  // all rows so far, or the current one (refilled in place) when streaming
  size_t m_index = 0;                      // current row in m_rows; == size at the end
  bool m_bStreaming;
  bool m_bExhausted = false;
  bool m_bOpen = true;
  bool m_bPastFirst = false;  // streaming: the first row has been left
};

// The text form of a field into out (its storage reused). Throws ClientFailure on NULL.
void fieldText(const Cell& field, String& out);
// A field as a 32-bit integer (reals and numeric text round half to even). Throws ClientFailure.
int32_t fieldInt(const Cell& field);

}  // namespace zelk::ado
