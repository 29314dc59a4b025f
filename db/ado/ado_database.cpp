/*
 * Keeps one client connection for one bound thread and runs statements on it. Opening and closing
 * log their failures, while execute throws them. A failed statement only raises m_needsProbe; the
 * next isInvalid settles with a probe whether the connection itself is lost, and m_broken then
 * holds until a successful open. The bound thread replaces the connection pointer under
 * m_connectionLock, so that interrupter can copy it from another thread.
 */
#include "db/ado/ado_database.h"

#include "db/ado/ado_client.h"
#include "db/ado/datalink.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_log.h"
#include "framework/zelk_system.h"

namespace zelk {

namespace {
constexpr const char* kSource = "zelk/ado/ado";

// The connection string as log lines show it: only the Data Link file's
// path, whatever else a caller put into the string.
String loggable(const String& connectionString) {
  return L"File Name=" + StringHelper::utf8ToWide(ado::dataLinkPathOf(connectionString));
}
}  // namespace

AdoDatabase::AdoDatabase(uint32_t threadId) : m_threadId(threadId) {}

// On a foreign thread close() logs and returns early, so only the release below takes place.
AdoDatabase::~AdoDatabase() {
  close();
  std::lock_guard<std::mutex> guard(m_connectionLock);
  m_connection.reset();  // also when close refused: the client's handles go with the object
}

void AdoDatabase::interrupt() { interrupter()(); }

void AdoDatabase::setFaultHook(FaultHook hook) {
  // An empty hook is stored as null. The member keeps the hook for connections opened later.
  m_pFaultHook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  if (m_connection) m_connection->setFaultHook(m_pFaultHook);
}

std::function<void()> AdoDatabase::interrupter() {
  // The lock covers only the copy, so a cancel that hangs cannot block open or close. The copy
  // keeps the connection object alive and ties the call to this connection, not to one opened
  // later.
  std::shared_ptr<ado::Connection> connection;
  {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    connection = m_connection;
  }
  return [connection] {
    if (connection) connection->cancel();
  };
}

bool AdoDatabase::checkThread(const wchar_t* operation) const {
  if (m_threadId == 0) {
    Log::error(L"ado %s error, ThreadId = 0", operation);
    return false;
  }
  if (currentThreadId() != m_threadId) {
    Log::error(L"ado %s error, ThreadId Wrong", operation);
    return false;
  }
  return true;
}

bool AdoDatabase::open(const String& connectionString) {
  if (!checkThread(L"open")) return false;
  // The new connection is complete before any member changes, so a failed open leaves the previous
  // connection in use.
  std::shared_ptr<ado::Connection> connection;
  try {
    connection = ado::openConnection(connectionString);
  } catch (const ado::ClientFailure& f) {
    Log::error(L"_Connection.Open(%s): %s%s", loggable(connectionString), f.error().systemMessage,
               f.error().descriptionOrNull());
    return false;
  } catch (const std::exception& e) {
    Log::error(L"_Connection.Open(%s): %s%s", loggable(connectionString), StringHelper::utf8ToWide(e.what()),
               String(L"(null)"));
    return false;
  }
  connection->setQueryTimeout(m_uQueryTimeout);
  connection->setFaultHook(m_pFaultHook);
  m_connectionString = connectionString;
  {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    m_connection.swap(connection);
  }
  connection.reset();  // the previous one, if any, is released (and so closed) here
  m_needsProbe = false;
  m_broken = false;
  return true;
}

void AdoDatabase::close() {
  if (!checkThread(L"close")) return;
  if (m_connection && m_connection->isOpen()) {
    try {
      m_connection->close();
    } catch (const ado::ClientFailure& f) {
      Log::error(L"_Connection.Close(): %s%s", f.error().systemMessage, f.error().descriptionOrNull());
    }
  }
  m_connectionString.clear();
  // Swapped out under the lock but released after it, so a slow release does not hold up
  // interrupter().
  std::shared_ptr<ado::Connection> released;
  {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    released.swap(m_connection);
  }
  released.reset();
  m_needsProbe = false;
  m_broken = true;
}

bool AdoDatabase::isInvalid() {
  if (!checkThread(L"check isInvalid")) return true;
  if (m_broken || !m_connection || !m_connection->isOpen()) return true;
  // Without a failed statement since the last check, the answer costs no round trip.
  if (!m_needsProbe) return false;
  try {
    ado::Result probe(m_connection->execute(L"SELECT 1", {}), true);
    probe.close();
  } catch (...) {  // the caller logs what a lost connection means to it
    m_broken = true;
    return true;
  }
  m_needsProbe = false;
  return false;
}

int AdoDatabase::execute(const String& sql, const AdoParams& params, AdoRecordset& result) {
  if (m_threadId == 0) ZELK_THROW(kSource, L"ado need bind a thread id('" + sql + L"')");
  if (currentThreadId() != m_threadId) ZELK_THROW(kSource, L"ado invoke on wrong thread id('" + sql + L"')");
  String text;
  bool timedOut = false;
  try {
    // A missing connection takes the same path as a client failure and so gets the same message
    // form.
    if (!m_connection) throw ado::ClientFailure(ado::kObjectClosed, std::nullopt);
    // The statement runs before the old result is closed: if it fails, the recordset still holds
    // its previous rows. The streaming flag is read here, so changing it later affects only the
    // next execute.
    auto attached = std::make_shared<ado::Result>(m_connection->execute(sql, params), result.m_bStreaming);
    result.close();
    result.m_recordset = std::move(attached);
    return 0;
  } catch (const ado::ClientFailure& f) {
    text = f.error().text();
    timedOut = f.error().timedOut;
  } catch (const std::bad_alloc&) {
    text = ado::clientErrorText(L"Out of memory.", nullptr);
  }
  // Set for a mere SQL error too, since only the probe tells that from a lost link.
  m_needsProbe = true;
  throw Exception(kSource, __LINE__, __func__, timedOut ? kTimedOut : -1, L"_Connection.Execute('" + sql + L"'): " + text);
}

void AdoDatabase::setQueryTimeout(uint32_t seconds) {
  m_uQueryTimeout = seconds;
  if (m_connection) m_connection->setQueryTimeout(seconds);
}

}  // namespace zelk
