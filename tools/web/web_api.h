// The JSON API of the page, forwarded to KorvexSvr over each session's own
// connection:
//
//   POST /api/login   {"account","password","productType"?}  opens the session's connection, logs in (type 13)
//   POST /api/logout                                          closes it
//   GET  /api/session                                         who is logged in
//   GET  /api/catalogue                                       families, types, fields (tools/web/catalogue_json.h)
//   POST /api/query/<name> {"request":{...},"productType"?,"maxRows"?}  one request of the catalogue by its korvex-query
//                                                         name (a reply of more than maxRows rows: its scalars
//                                                         alone, with "listsOmitted": the rows it had)
//   POST /api/cancel                                          stops the session's running request
//   /api/views..., GET /api/latest-data                       saved views, the latest day with data (console_api.cpp)
//
// Logins are throttled per account and per client address: after
// LoginFailures failures that follow each other within LoginWindow, an
// attempt before its wait is over is answered 429 with Retry-After (the
// wait doubles with each further failure; a success ends it). The calls
// marked "worker" wait on the server and run on a worker thread.
#pragma once

#include <string>

#include "framework/failure_throttle.h"
#include "tools/web/http_server.h"
#include "tools/web/latest_data.h"
#include "tools/web/saved_views.h"
#include "tools/web/server_pool.h"
#include "tools/web/session_store.h"
#include "tools/web/web_metrics.h"
#include "tools/web/web_settings.h"

namespace kx::web {

inline constexpr const char* kCookieName = "kxsid";

// Marks a session busy while a request runs on it (the caps close only idle ones).
struct Busy {
  Session& s;
  explicit Busy(Session& session) : s(session) { s.m_bBusy = true; }
  ~Busy() { s.m_bBusy = false; }
};

// 401: the request has no live session.
HttpReply noSessionReply();

// The leading decimal number of an authority text ("5", "4级"); 0 without one.
int authorityLevel(const std::string& authority);

class WebApi {
 public:
  WebApi(const WebSettings& settings, SessionStore& sessions, WebMetrics& metrics, bool secure);

  // I/O thread: a throttled login is answered at once, else the login is deferred to a worker.
  HttpReply login(const HttpRequest& request, const RequestInfo& info);
  HttpReply logout(const HttpRequest& request);                            // worker
  HttpReply sessionInfo(const HttpRequest& request);                       // I/O thread
  HttpReply catalogue() const;                                             // I/O thread
  HttpReply query(const HttpRequest& request, const std::string& name);    // worker
  // rest: the path after /api/views ("", "/7/rename", "/7/delete").
  HttpReply savedViews(const HttpRequest& request, const std::string& rest, bool post);  // worker
  HttpReply latestData(const HttpRequest& request);                                      // worker
  // Opens the saved views file of the settings (none when it is unset).
  bool openViews(std::string& error);
  // I/O thread: asks the request running on the session to stop (it is then
  // answered with the server's "查询已取消"); the session stays logged in.
  HttpReply cancel(const HttpRequest& request);

  // The Set-Cookie value of a token (clear: one that removes the cookie).
  std::string cookie(const std::string& token, bool clear) const;

 private:
  HttpReply logInNow(const std::string& body, const std::string& oldToken, const RequestInfo& info);

  const WebSettings& m_settings;
  SessionStore& m_sessions;
  WebMetrics& m_metrics;
  const bool m_bSecure;
  const std::string m_strCatalogue;  // the catalogue's JSON text, made once
  zelk::FailureThrottle m_accountThrottle;
  zelk::FailureThrottle m_addressThrottle;
  SavedViews m_views;
  LatestData m_latest;
  ServerPool m_servers;  // where a login opens its session's connection
};

// The value of one cookie of the Cookie header; empty when it is not there.
std::string cookieValue(const HttpRequest& request, const std::string& name);

}  // namespace kx::web
