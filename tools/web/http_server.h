// korvex-web's HTTP/1.1 server on Asio (Boost.Beast): one I/O thread holds
// every connection, so an idle or slow peer costs a socket and a little
// memory, never a thread. What may wait (a reply of KorvexSvr) runs on a pool
// of worker threads.
//
// At the edge, before a handler sees a request: the head must arrive within
// HeaderTimeout and stay within MaxHeaderBytes and MaxHeaders; a body larger
// than MaxBody is refused with 413 before it is read; duplicate differing
// Content-Length, Content-Length beside Transfer-Encoding, a Transfer-Encoding
// other than chunked and obsolete line folding are refused with 400. Idle
// keep-alive connections close after KeepAliveTimeout; each write must go
// through within WriteTimeout. At MaxConnections a new connection closes the
// one idle longest. Under TLS a plain HTTP request to the port is redirected
// to https (or refused when its Host cannot be used).
#pragma once

#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/web/web_settings.h"

namespace kx::web {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Writes one piece of a streamed body; false once the peer is gone or too slow.
using PieceWriter = std::function<bool(const char*, size_t)>;

// A handler's answer.
struct HttpReply {
  unsigned m_iStatus = 200;
  std::string m_strContentType;
  std::vector<std::pair<std::string, std::string>> m_vecHeaders;
  std::string m_strBody;
  // Set: the body is chunked, written by this on a worker thread; if it
  // throws, the body ends without its last chunk and the connection closes.
  std::function<void(const PieceWriter&)> m_stream;
  // Set (by an I/O-thread handler): the real answer is this, run on a worker.
  std::function<HttpReply()> m_deferred;
  // Close the connection after the answer.
  bool m_bClose = false;

  void header(std::string name, std::string value) { m_vecHeaders.emplace_back(std::move(name), std::move(value)); }
};

// What the server knows of a request beside its message.
struct RequestInfo {
  std::string m_strPeerAddress;
  bool m_bSecure = false;
};

// Counts of the connections for the metrics.
struct ConnectionCounts {
  size_t m_iOpen = 0;
  unsigned long long m_iEvicted = 0;  // idle ones closed for a new one
  unsigned long long m_iRefused = 0;  // new ones refused at the cap
  unsigned long long m_iBadRequests = 0;
};

class HttpServer {
 public:
  // Called on the I/O thread; must not block (return m_deferred for what may).
  using Handler = std::function<HttpReply(const HttpRequest&, const RequestInfo&)>;
  // Called on the I/O thread for every answer sent (the metrics).
  using Observer = std::function<void(const HttpRequest&, unsigned status, std::chrono::steady_clock::duration took)>;

  HttpServer(const WebSettings& settings, Handler handler, Observer observer);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds (port 0: any free port) and sets up TLS when the settings have a
  // certificate. False, with a reason, when it cannot.
  bool bind(std::string& error);
  // Serves on threads of its own until stop().
  void start();
  // Stops accepting, closes every connection, joins the threads. Idempotent.
  void stop();
  uint16_t port() const;
  bool secure() const;
  ConnectionCounts counts() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_pImpl;
};

}  // namespace kx::web
