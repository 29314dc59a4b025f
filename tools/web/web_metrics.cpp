#include "tools/web/web_metrics.h"

#include <fmt/format.h>

namespace kx::web {

std::string routeOf(const std::string& path) {
  static const char* const kRoutes[] = {"/api/login", "/api/logout", "/api/session", "/api/catalogue",
                                        "/healthz",   "/readyz",     "/metrics"};
  for (const char* r : kRoutes)
    if (path == r) return r;
  if (path.rfind("/api/query/", 0) == 0) return "/api/query";
  if (path == "/api/views" || path.rfind("/api/views/", 0) == 0) return "/api/views";
  if (path == "/api/latest-data") return "/api/latest-data";
  if (path == "/api/cancel") return path;
  if (path.rfind("/api/export/", 0) == 0) return "/api/export";
  if (path.rfind("/api/", 0) == 0) return "/api/other";
  return "static";
}

void WebMetrics::observe(const std::string& route, unsigned status, double seconds) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_requests[{route, status}];
  Latency& l = m_latency[route];
  ++l.m_iCount;
  l.m_fSum += seconds;
  // Buckets are cumulative, as the format wants: a request adds to each bound it does not exceed.
  // One of 0.03 s adds to the ten bounds from 0.05 to 120; one of 200 s adds to none and shows
  // only in the count, the sum and the +Inf line.
  for (size_t i = 0; i < kBuckets.size(); ++i)
    if (seconds <= kBuckets[i]) ++l.m_buckets[i];
}

void WebMetrics::login(const std::string& outcome) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_logins[outcome];
}

void WebMetrics::throttled(const std::string& by) {
  std::lock_guard<std::mutex> lock(m_lock);
  ++m_throttled[by];
}

std::string WebMetrics::text(size_t sessions, const ConnectionCounts& c) const {
  std::string out;
  auto metric = [&out](const char* name, const char* type, const char* help) {
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  };
  // Held to the end, so that the figures of all four maps belong to one moment; observe, login and
  // throttled wait meanwhile.
  std::lock_guard<std::mutex> lock(m_lock);
  metric("korvex_web_requests_total", "counter", "HTTP requests answered, by route and status.");
  for (const auto& [key, n] : m_requests)
    out += fmt::format("korvex_web_requests_total{{route=\"{}\",status=\"{}\"}} {}\n", key.first, key.second, n);
  metric("korvex_web_request_duration_seconds", "histogram", "Time from a request's head to its answer, by route.");
  for (const auto& [route, l] : m_latency) {
    for (size_t i = 0; i < kBuckets.size(); ++i)
      out += fmt::format("korvex_web_request_duration_seconds_bucket{{route=\"{}\",le=\"{}\"}} {}\n", route,
                         kBuckets[i], l.m_buckets[i]);
    out += fmt::format("korvex_web_request_duration_seconds_bucket{{route=\"{}\",le=\"+Inf\"}} {}\n", route, l.m_iCount);
    out += fmt::format("korvex_web_request_duration_seconds_sum{{route=\"{}\"}} {}\n", route, l.m_fSum);
    out += fmt::format("korvex_web_request_duration_seconds_count{{route=\"{}\"}} {}\n", route, l.m_iCount);
  }
  metric("korvex_web_logins_total", "counter", "Login attempts, by outcome.");
  // A fixed list, so each outcome has a line with 0 before its first event. An outcome outside it
  // is counted by login but not written here.
  for (const char* o : {"accepted", "refused", "throttled", "unreachable", "capped"}) {
    auto it = m_logins.find(o);
    out += fmt::format("korvex_web_logins_total{{outcome=\"{}\"}} {}\n", o, it == m_logins.end() ? 0 : it->second);
  }
  metric("korvex_web_login_throttled_total", "counter", "Login attempts refused by the throttle, by what it counted.");
  for (const char* by : {"account", "address"}) {
    auto it = m_throttled.find(by);
    out += fmt::format("korvex_web_login_throttled_total{{by=\"{}\"}} {}\n", by, it == m_throttled.end() ? 0 : it->second);
  }
  metric("korvex_web_sessions", "gauge", "Live browser sessions.");
  out += fmt::format("korvex_web_sessions {}\n", sessions);
  metric("korvex_web_connections", "gauge", "Open HTTP connections.");
  out += fmt::format("korvex_web_connections {}\n", c.m_iOpen);
  metric("korvex_web_connections_evicted_total", "counter", "Idle connections closed to make room for new ones.");
  out += fmt::format("korvex_web_connections_evicted_total {}\n", c.m_iEvicted);
  metric("korvex_web_connections_refused_total", "counter", "Connections refused at MaxConnections.");
  out += fmt::format("korvex_web_connections_refused_total {}\n", c.m_iRefused);
  metric("korvex_web_bad_requests_total", "counter", "Requests refused at the edge (limits, malformed heads).");
  out += fmt::format("korvex_web_bad_requests_total {}\n", c.m_iBadRequests);
  return out;
}

}  // namespace kx::web
