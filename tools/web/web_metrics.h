// korvex-web's own figures in the Prometheus text format (GET /metrics):
// requests by route and status, their latency by route, logins by outcome,
// throttled logins, sessions and connections. Thread safe.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "tools/web/http_server.h"

namespace kx::web {

// The route label of a request path: the API's paths as they are,
// "/api/query" for every query, "static" for the page's files.
std::string routeOf(const std::string& path);

class WebMetrics {
 public:
  // One answered request.
  void observe(const std::string& route, unsigned status, double seconds);
  // One login attempt: "accepted", "refused", "throttled", "unreachable", "capped".
  void login(const std::string& outcome);
  // One attempt refused by the throttle of an "account" or an "address".
  void throttled(const std::string& by);

  // The exposition, with the gauges of the moment.
  std::string text(size_t sessions, const ConnectionCounts& connections) const;

  static constexpr std::array<double, 13> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                       1,     2.5,  5,     10,   30,  120};

 private:
  struct Latency {
    std::array<unsigned long long, kBuckets.size()> m_buckets{};
    unsigned long long m_iCount = 0;
    double m_fSum = 0;
  };
  mutable std::mutex m_lock;
  std::map<std::pair<std::string, unsigned>, unsigned long long> m_requests;  // under m_lock
  std::map<std::string, Latency> m_latency;                                   // under m_lock
  std::map<std::string, unsigned long long> m_logins;                         // under m_lock
  std::map<std::string, unsigned long long> m_throttled;                      // under m_lock
};

}  // namespace kx::web
