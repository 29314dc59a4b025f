// korvex-web's HTTP side: the page's files, and a JSON API that forwards
// requests to KorvexSvr over one TCP connection per browser session.
//
//   POST /api/login   {"account","password","productType"?}  opens the session's connection, logs in (type 13)
//   POST /api/logout                                          closes it
//   GET  /api/session                                         who is logged in
//   GET  /api/catalogue                                       every type with its request and reply fields
//   POST /api/query/<name> {"request":{...},"productType"?}   one request of the catalogue by its korvex-query name
//
// Every POST needs the JSON content type and an Origin header equal to the
// console's own origin. The session cookie is random (256 bits), HttpOnly,
// SameSite=Strict, and Secure under HTTPS. Idle sessions are closed.
#pragma once

#include <chrono>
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

  // Binds the listening socket (port 0: any free port) and serves on a
  // thread of its own. False, with a reason, when it cannot.
  bool start(std::string& error);
  // Serves on the calling thread until stop() (after a successful bind).
  bool run(std::string& error);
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
