// The database connection and its forward cursor. A connection belongs to
// one thread; it opens from "File Name=<Data Link file>", executes SQL with
// bound values and turns every client failure into a log line (connection
// management) or a zelk::Exception (statements and rows). Behind it sits
// SQLite or ODBC, as the Data Link file names. Not thread safe: every
// operation checks that it runs on the bound thread (the main system
// thread); a recordset is used on the thread of the connection that filled it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "framework/zelk_string.h"
#include "framework/zelk_time.h"

namespace zelk {

// A bound parameter value: text (bound as UTF-16 text), 32-bit integer, or
// an instant (bound as a typed timestamp; SQLite gets the canonical text
// "YYYY-MM-DD hh:mm:ss" in local time).
using AdoValue = std::variant<String, int32_t, Time>;
using AdoParams = std::vector<AdoValue>;

namespace ado {
class Connection;
class Result;
}  // namespace ado

class AdoRecordset {
 public:
  AdoRecordset();
  // Closes the result; never throws.
  ~AdoRecordset();
  AdoRecordset(const AdoRecordset&) = delete;
  AdoRecordset& operator=(const AdoRecordset&) = delete;

  // Closes and releases the attached result; nothing when none is attached.
  void close();
  // True when the cursor stands behind the last row.
  bool isEof() const;
  // Back to the first row (a streaming result only while on its first row).
  void moveFirst();
  // To the next row, fetching it from the client when needed.
  void moveNext();
  // True when the column of the current row is SQL NULL.
  bool isNilFieldValue(const char* column) const;
  // The same for a wide column name, as the query row reader has it.
  bool isNilFieldValue(std::wstring_view column) const;
  // The column's text form (integers decimal, reals shortest, text as stored); NULL throws.
  void getFieldValue(const wchar_t* column, String& out) const;
  // The column's text form without a copy, valid until the cursor moves:
  // a view of stored text, or of `holder` for other values. False for NULL.
  bool getFieldView(const wchar_t* column, std::wstring_view& out, String& holder) const;
  // The column as a 32-bit integer (numeric text converts); NULL, non-numeric or out of range throws.
  void getFieldValue(const wchar_t* column, int& out) const;

  // Reads by position, for row loops that find each column once (column
  // names in select order may repeat in any case, so the name decides).
  // The position of the named column, or -1 (also when nothing is attached). Never throws.
  int findColumn(std::wstring_view column) const;
  // isNilFieldValue and getFieldValue of the column at index; column names
  // it in the failure messages, which read as those of the name forms.
  bool isNilFieldValue(int index, std::wstring_view column) const;
  void getFieldValue(int index, std::wstring_view column, String& out) const;
  // The column's text form, valid until the cursor moves; NULL throws.
  std::wstring_view fieldText(int index, std::wstring_view column) const;
  // Rows are kept as they are fetched, so moveFirst works for a second pass.
  // Streaming (set before execute) keeps only the current row, for scans
  // over millions of rows; moveFirst then works only on the first row.
  void setStreaming(bool streaming) { m_bStreaming = streaming; }

 private:
  friend class AdoDatabase;
  std::shared_ptr<ado::Result> m_recordset;  // null before execute and after close
  bool m_bStreaming = false;
};

// What a test makes the client do with the next statement.
enum class AdoFault {
  None,            // run it
  FailStatement,   // it fails; the connection stays usable
  DropConnection,  // the link to the server goes away: it and every later statement fail until reopened
};

class AdoDatabase {
 public:
  // Bound to threadId (0 binds none and refuses all use); unconnected and broken.
  explicit AdoDatabase(uint32_t threadId);
  virtual ~AdoDatabase();
  AdoDatabase(const AdoDatabase&) = delete;
  AdoDatabase& operator=(const AdoDatabase&) = delete;

  // Opens "File Name=<path of a .udl file>"; true on success. Failures are logged.
  bool open(const String& connectionString);
  // Closes and releases the connection; it is then broken until the next open.
  void close();
  // True when the connection must not be used; after a failed statement it first probes with "SELECT 1".
  bool isInvalid();
  // Runs sql with params bound in order to its '?' and attaches the result; returns 0, throws zelk::Exception
  // (with the code kTimedOut when the statement ran past the query time-out).
  int execute(const String& sql, const AdoParams& params, AdoRecordset& result);
  // Stops the statement running now, as the query time-out would. The one
  // operation that may be called from any thread (a watchdog's, or the
  // network thread's when the asking connection has gone).
  void interrupt();
  // interrupt() of the connection open now, as a call that stays valid after
  // this object has gone: for a caller that must not wait on the client
  // (a cancel may itself hang on a dead link) and runs it on a thread of its own.
  std::function<void()> interrupter();
  // Longest time a statement may run, in seconds, from this call on; 0 = no limit.
  void setQueryTimeout(uint32_t seconds);
  uint32_t queryTimeout() const { return m_uQueryTimeout; }

  // The code of the exception of a statement stopped at the query time-out (other failures: -1).
  static constexpr int kTimedOut = -2;

  // What a test makes the client do: consulted before every statement this
  // connection runs, probes included (null removes it). The bound thread only.
  using FaultHook = std::function<AdoFault(const String& sql)>;
  void setFaultHook(FaultHook hook);

 protected:
  // All members: the bound thread only.
  String m_connectionString;                   // of the open connection; empty after close
  std::shared_ptr<ado::Connection> m_connection;  // the client connection, null when closed; replaced under m_connectionLock
  std::mutex m_connectionLock;                    // lets interrupt() read m_connection from another thread
  bool m_needsProbe = false;                   // a statement failed: the next isInvalid probes
  bool m_broken = true;                        // unusable until the next successful open
  const uint32_t m_threadId;                   // the one thread allowed; 0 = none
  uint32_t m_uQueryTimeout = 0;                // seconds, handed to every connection opened; 0 = none
  std::shared_ptr<const FaultHook> m_pFaultHook;  // handed to every connection opened; null = none

 private:
  // Logs the thread-rule failure of operation (open, close, ...); true when the caller may go on.
  bool checkThread(const wchar_t* operation) const;
};

}  // namespace zelk
