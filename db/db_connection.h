// The connection-keeping part shared by the statistics and the office
// database: where the connection comes from (the Data Link file named in
// the ini), reopening a lost connection at most once per ReattemptTime, and
// an execute that reopens and retries once. Main system thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "db/ado/ado_database.h"
#include "db/db_settings.h"
#include "db/reply_budget.h"
#include "framework/metrics.h"

class Korvex_DBConnection : public zelk::AdoDatabase {
 public:
  // Takes the reattempt time and the Data Link file (defaultUdlFile when none is configured); does not connect.
  Korvex_DBConnection(uint32_t threadId, const kx::DatabaseSettings& settings, const wchar_t* defaultUdlFile);

  // Keeps the connection: notes a valid one, else reopens it when ReattemptTime has passed. Not thread safe, but in loop.
  void tick();
  // Whether the connection was usable when tick() last looked. Not thread safe, but in loop.
  bool usableAtLastTick() const { return m_upGauge.value() != 0; }
  // Runs sql, reopening a lost connection first and retrying once on a fresh one after a failure
  // (not after a statement stopped at the query time-out, whose text names the limit and the request type);
  // each failure's message goes to error and the log; a success gives error back the text it had
  // before the call. Returns 0; throws zelk::Exception.
  int execute(zelk::String& error, const zelk::String& sql, const zelk::AdoParams& params, zelk::AdoRecordset& result);
  // "File Name=" + the configured Data Link file (defaultFile when none is): the work path +
  // "/Korvex.udl" when empty, the work path + "/" + value when relative, the value itself when absolute.
  static zelk::String makeConnectionString(const std::optional<zelk::String>& configured, const wchar_t* defaultFile);
  // False, with error = "数据库连接失败" and an error line, when the connection is unusable.
  bool checkConnection(zelk::String& error);
  // The connection string every opening uses.
  const zelk::String& dbUrl() const { return m_dbUrl; }
  // The type of the request being answered, named by the text of a statement stopped at the time-out.
  void setRequestType(int32_t type);
  // Called as each statement begins (a watchdog's sign of progress); empty: nothing.
  void setStatementHook(std::function<void()> hook) { m_onStatement = std::move(hook); }
  // Told of every row the query skeleton reads in one pass; null: nothing.
  void setReplyBudget(kx::ReplyBudget* budget) { m_pReplyBudget = budget; }
  kx::ReplyBudget* replyBudget() const { return m_pReplyBudget; }

 protected:
  // The millisecond clock of tick (wraps at 2^32).
  virtual uint32_t clockMs() const;

  // All members: main system thread only.
  uint32_t m_reattemptTime;        // least time between two reopening attempts, ms
  uint32_t m_lastCheckTime = 0;    // clock at the last valid tick or reopening attempt
  zelk::String m_dbUrl;            // "File Name=<Data Link file>"

 private:
  // Opens the connection from its Data Link file. A missing file is said in
  // one error line (not again until it has been there); the first success
  // after a failure is logged.
  bool reopen();
  // reopen without the reconnect count.
  bool reopenFromFile();
  bool m_bMissingSaid = false;
  bool m_bFailedBefore = false;
  int32_t m_iRequestType = 0;      // of the request being answered
  std::function<void()> m_onStatement;
  kx::ReplyBudget* m_pReplyBudget = nullptr;  // of the reply being built, while its operation runs
  const char* m_szMetricName;      // "statistics" or "office" (by the default Data Link file), in the metrics
  zelk::metrics::Gauge& m_upGauge;  // korvex_database_up of this connection
  bool m_bOpenTried = false;       // an opening was attempted: later ones count as reconnects
};
