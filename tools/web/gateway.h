// korvex-web's HTTP side: the page's files, the JSON API that forwards
// requests to KorvexSvr over one TCP connection per browser session
// (tools/web/web_api.h), and the console's own health and figures:
//
//   GET /healthz   200 while the process serves
//   GET /readyz    200 when the listener is up and KorvexSvr takes a connection within a second, else 503
//   GET /metrics   the Prometheus text format (tools/web/web_metrics.h)
//
// Every POST needs the JSON content type and an Origin header equal to the
// console's own origin. The session cookie is random (256 bits), HttpOnly,
// SameSite=Strict, and Secure under HTTPS; under HTTPS every answer carries
// Strict-Transport-Security.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/web/web_settings.h"

namespace kx::web {

class Gateway {
 public:
  explicit Gateway(WebSettings settings);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Reads the page's files, binds the listening socket (port 0: any free
  // port) and serves on threads of its own. False, with a reason, when it cannot.
  bool start(std::string& error);
  // Stops serving and closes every session. Safe to call more than once.
  void stop();
  // The port being served.
  uint16_t port() const;
  // Sessions open now.
  size_t sessionCount() const;

  static constexpr const char* kCookieName = "kxsid";

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// The leading decimal number of an authority text ("5", "4级"); 0 without one.
int authorityLevel(const std::string& authority);

}  // namespace kx::web
