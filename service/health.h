// The operators' endpoints of the server, on the [Metrics] listener:
//   /healthz  200 while the process serves: its network system listens on
//             the tool port and it is not shutting down;
//   /readyz   200 when, besides, both databases answer "SELECT 1" within a
//             second, each on a probe connection of its own;
//   /metrics  the server's metrics (framework/server_metrics.h).
//
// Readiness never asks the server's own connections: they belong to the
// main system thread, which may be inside a long query, and a probe queued
// behind it would report a slow report as a dead database. A prober thread
// opens a short-lived connection per database instead (db/database_probe.h);
// scrapes that come while a probe runs share its result, and one finished
// within the last second answers at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/database_probe.h"
#include "framework/http_responder.h"
#include "framework/listen_address.h"
#include "framework/zelk_string.h"

class Korvex_Health {
 public:
  struct Setup {
    zelk::ListenAddress listen;
    // "File Name=<Data Link file>" of each database.
    zelk::String statistics;
    zelk::String office;
    // Whether the server serves tool connections now. Thread safe.
    std::function<bool()> serving;
    // The tool port's address, for the answers. Thread safe.
    std::function<std::string()> toolAddress;
  };

  explicit Korvex_Health(Setup setup);
  // Stops.
  ~Korvex_Health();

  // Opens the listener and starts its thread and the prober's; false, with
  // why in failure, when it cannot listen. Main system thread.
  bool start(std::string& failure);
  // Closes the listener and ends both threads. Idempotent; main system thread.
  void stop();
  // The port listened on.
  uint16_t port() const { return m_responder.port(); }

  // The longest a database may take to answer the probe.
  static constexpr double kProbeLimitSeconds = 1.0;

 private:
  struct Readiness {
    kx::ProbeResult statistics, office;
    std::chrono::steady_clock::time_point at;
  };
  using Waiter = std::function<void(const Readiness&)>;

  // The result of a probe finished within the last second, or of the next one. Thread safe.
  void probe(Waiter waiter);
  void proberLoop();
  zelk::HttpResponse readyAnswer(const Readiness& r) const;
  // One log line when a database stops or starts answering the probe. Prober thread.
  void logChanges(const Readiness& r);

  const Setup m_setup;  // constant
  zelk::HttpResponder m_responder;

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_prober;
  bool m_bStopping = false;          // under m_lock
  std::vector<Waiter> m_waiters;     // of the probe to come; under m_lock
  std::unique_ptr<Readiness> m_last; // under m_lock
  bool m_bStatisticsDown = false;    // prober thread
  bool m_bOfficeDown = false;        // prober thread
};
