/*
 * Times a short-lived connection and reports its failures as text in the result instead of passing
 * them on.
 */
#include "db/database_probe.h"

#include <chrono>
#include <exception>

#include "db/ado/ado_client.h"

namespace kx {

ProbeResult ProbeDatabase(const zelk::String& connectionString, uint32_t timeoutSeconds) {
  ProbeResult result;
  const auto started = std::chrono::steady_clock::now();
  try {
    std::shared_ptr<zelk::ado::Connection> connection = zelk::ado::openConnection(connectionString);
    connection->setQueryTimeout(timeoutSeconds);
    // The Result constructor reads the first row, so a failing read is caught too; the value
    // itself is not looked at.
    zelk::ado::Result answer(connection->execute(L"SELECT 1", {}), true);
    answer.close();
    connection->close();
    // Set last, so a failure while closing also counts as not answered.
    result.answered = true;
  } catch (const zelk::ado::ClientFailure& f) {
    result.failure = f.error().text();
  } catch (const std::exception& e) {
    result.failure = zelk::StringHelper::utf8ToWide(e.what());
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

}  // namespace kx
