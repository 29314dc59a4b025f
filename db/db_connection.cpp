/*
 * Keeps a database connection open and runs statements on it. tick() reopens a lost connection
 * after a waiting time, whereas execute() reopens at once when a statement needs it. Both go
 * through reopen(), which counts reconnects, and reopenFromFile(), which keeps a missing file from
 * filling the log. The flags they share have no lock.
 */
#include "db/db_connection.h"

#include <filesystem>

#include "framework/server_metrics.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "framework/zelk_system.h"

namespace {
constexpr const char* kSource = "Korvex_QueryFromDB";
const wchar_t* const kConnectionFailed = L"数据库连接失败";

constexpr int kDefaultReattemptTime = 60000;

// A negative setting would read as some 49 days between attempts: refuse it.
uint32_t reattemptTimeSetting(int32_t value) {
  if (value >= 0) return static_cast<uint32_t>(value);
  zelk::Log::warning(L"Database ReattemptTime = %d is negative, using %d", value, kDefaultReattemptTime);
  return kDefaultReattemptTime;
}

constexpr int kDefaultQueryTimeout = 120;

uint32_t queryTimeoutSetting(int32_t value) {
  // 0 passes through and means no limit; -5 gives 120.
  if (value >= 0) return static_cast<uint32_t>(value);
  zelk::Log::warning(L"Database QueryTimeout = %d is negative, using %d", value, kDefaultQueryTimeout);
  return kDefaultQueryTimeout;
}
}  // namespace

// defaultUdlFile must not be null. It also picks the metric label: exactly "Korvex_office.udl"
// gives "office", any other name "statistics", whatever file is configured.
Korvex_DBConnection::Korvex_DBConnection(uint32_t threadId, const kx::DatabaseSettings& settings,
                                         const wchar_t* defaultUdlFile)
    : zelk::AdoDatabase(threadId),
      m_reattemptTime(reattemptTimeSetting(settings.reattemptTime)),
      m_dbUrl(makeConnectionString(settings.dataLinkFile, defaultUdlFile)),
      m_szMetricName(std::wstring_view(defaultUdlFile) == L"Korvex_office.udl" ? "office" : "statistics"),
      m_upGauge(zelk::serverMetrics().databaseUp.labels({m_szMetricName})) {
  setQueryTimeout(queryTimeoutSetting(settings.queryTimeout));
}

void Korvex_DBConnection::setRequestType(int32_t type) { m_iRequestType = type; }

uint32_t Korvex_DBConnection::clockMs() const { return zelk::tickCount(); }

zelk::String Korvex_DBConnection::makeConnectionString(const std::optional<zelk::String>& configured,
                                                       const wchar_t* defaultFile) {
  // An absent setting and an empty one differ: absent takes defaultFile, empty takes Korvex.udl. A
  // colon marks a path as absolute, as in "C:/a.udl"; "db/a.udl" is put under the work path.
  const zelk::String value = configured ? *configured : zelk::String(defaultFile);
  zelk::String path;
  if (value.empty())
    path = CZELKUtility::GetWorkPath() + L"/Korvex.udl";
  else if (value.front() != L'/' && !value.contains(L":"))
    path = CZELKUtility::GetWorkPath() + L"/" + value;
  else
    path = value;
  return L"File Name=" + path;
}

bool Korvex_DBConnection::reopen() {
  // Read before the flag is set, so the very first opening is not counted as a reconnect.
  const bool counted = m_bOpenTried;
  m_bOpenTried = true;
  const bool opened = reopenFromFile();
  if (counted) zelk::serverMetrics().reconnects.labels({m_szMetricName, opened ? "succeeded" : "failed"}).inc();
  return opened;
}

bool Korvex_DBConnection::reopenFromFile() {
  const zelk::String prefix = L"File Name=";
  const zelk::String file = m_dbUrl.starts_with(prefix) ? zelk::String(m_dbUrl.substr(prefix.size())) : m_dbUrl;
  std::error_code ec;
  // With the error code argument exists() does not throw; a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::exists(zelk::StringHelper::wideToUtf8(file), ec)) {
    if (!m_bMissingSaid)
      zelk::Log::error(L"the Data Link file %s does not exist: the database connection stays closed until it does",
                       file);
    m_bMissingSaid = true;
    m_bFailedBefore = true;
    return false;
  }
  m_bMissingSaid = false;
  if (!open(m_dbUrl)) {  // the failure is logged by open
    m_bFailedBefore = true;
    return false;
  }
  if (m_bFailedBefore) zelk::Log::message(L"database connection opened from %s", file);
  m_bFailedBefore = false;
  return true;
}

void Korvex_DBConnection::tick() {
  if (!isInvalid()) {
    // Refreshed on each valid tick, so after a loss the first attempt here waits m_reattemptTime
    // from the last good tick.
    m_lastCheckTime = clockMs();
    m_upGauge.set(1);
    return;
  }
  // Unsigned subtraction survives the clock's wrap: from 4294967000 to 500 gives 796 ms.
  if (static_cast<uint32_t>(clockMs() - m_lastCheckTime) >= m_reattemptTime) {
    reopen();  // a failure is logged
    // The clock is read again, so the time a slow opening took does not shorten the next wait.
    m_lastCheckTime = clockMs();
  }
  m_upGauge.set(isInvalid() ? 0 : 1);
}

int Korvex_DBConnection::execute(zelk::String& error, const zelk::String& sql, const zelk::AdoParams& params,
                                 zelk::AdoRecordset& result) {
  // A retry that succeeds answers the request: the reply must not carry the
  // first attempt's failure (the log keeps it).
  const zelk::String errorBefore = error;
  if (m_onStatement) m_onStatement();
  // At most two attempts, each failure counted and logged. The whole statement is sent again, so
  // it must bear being run twice. A failed reopening throws at once, without a further attempt.
  for (int attempt = 1;; ++attempt) {
    if (isInvalid() && !reopen()) ZELK_THROW(kSource, kConnectionFailed);
    try {
      const int rc = zelk::AdoDatabase::execute(sql, params, result);
      error = errorBefore;
      return rc;
    } catch (const zelk::Exception& e) {
      // A statement stopped at the time-out would only take as long again: it is not retried.
      const bool timedOut = e.code() == kTimedOut;
      (timedOut ? zelk::serverMetrics().statementsTimedOut : zelk::serverMetrics().statementsFailed)
          .labels({m_szMetricName})
          .inc();
      zelk::String message = e.message();
      if (timedOut) message += zelk::wformat(L" (request type %d)", m_iRequestType);
      error = message;
      zelk::Log::error(L"%s", zelk::Log::shortened(message));
      zelk::Log::whistle(false);
      if (timedOut || attempt >= 2) ZELK_THROW(kSource, message);
    }
    // Drops the connection that failed, so that the second attempt starts by opening a fresh one.
    close();
  }
}

bool Korvex_DBConnection::checkConnection(zelk::String& error) {
  // Only looks at the state; unlike execute() it does not try to reopen.
  if (!isInvalid()) return true;
  error = kConnectionFailed;
  zelk::Log::error(L"%s", error);
  return false;
}
