// The application system: runs on the main system thread. It starts the
// network system and the query workers (service/korvex_workers.h), which
// answer the requests; every tick it watches the network thread and once a
// night has a worker count the cumulative payers.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/zelk_service.h"
#include "service/nightly_trigger.h"
#include "service/settings.h"

class Korvex_NetSystem;
class Korvex_Workers;
class Korvex_Health;

class Korvex_System : public zelk::CMyServiceSystem {
 public:
  explicit Korvex_System(const ServerSettings& settings);

  bool init() override;
  // Closes the metrics listener, then the base's exit.
  void exit() override;
  void onTick(unsigned elapsed) override;
  bool ServiceOn() override { return CMyServiceSystem::ServiceOn(); }
  const char* classTimeStamp() const override { return "Korvex_System 1.0"; }

  // True once the server stopped because it could not serve (its network
  // system could not listen): the process then ends with a failure code.
  bool failed() const { return m_bFailed; }

  // The application system, or null when none runs. Thread safe.
  static zelk::Handle_T<Korvex_System> current();

  // Main system thread only after init.
  std::unique_ptr<Korvex_Workers> m_pWorkers;
  zelk::Handle_T<zelk::Thread> m_pThread;
  zelk::Handle_T<Korvex_NetSystem> m_pNetSystem;

 protected:
  ~Korvex_System() override;

 private:
  // Removes what crashed saves left beside the data files it rewrites.
  void removeStaleTemporaries();
  // Opens the [Metrics] listener when one is configured; false when it cannot listen.
  bool startHealth();
  // Tells systemd (STATUS=) when a database connection goes down or comes back.
  void reportDatabaseState();
  const ServerSettings m_settings;  // constant
  NightlyTrigger m_nightly;  // main system thread only
  bool m_bFailed = false;    // main system thread only
  std::unique_ptr<Korvex_Health> m_pHealth;  // main system thread; its own threads inside
  int m_iDatabaseState = -1;  // bit 1: statistics down, bit 2: office down; -1 before the first tick
};
