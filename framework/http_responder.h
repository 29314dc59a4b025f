// A small HTTP/1.1 responder for operators' endpoints (health, metrics):
// GET and HEAD of fixed paths, one request per connection, on a thread of
// its own with an io_context of its own, so neither a long query nor a busy
// network thread holds a scrape up.
//
//   actors: the acceptor ─▶ session (read the head, 8 KiB and 10 s at most)
//           ─▶ the path's handler ─▶ Reply (any thread, once) ─▶ written,
//           closed; a handler that has not replied by its deadline is
//           answered 503 for it, and its late reply is dropped.
//
// Thread safe, except where noted.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zelk {

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

class HttpResponder {
 public:
  // Sends the response of one request. Any thread; the first call counts.
  using Reply = std::function<void(HttpResponse)>;
  // Answers one request of its path, at once or later (from any thread).
  // Runs on the responder's thread: it must not block.
  using Handler = std::function<void(Reply)>;

  HttpResponder();
  // Stops.
  ~HttpResponder();
  HttpResponder(const HttpResponder&) = delete;
  HttpResponder& operator=(const HttpResponder&) = delete;

  // The handler of path ("/metrics"); a reply not given within deadline
  // becomes 503. Before start; not thread safe.
  void handle(const std::string& path, Handler handler,
              std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
  // Binds address:port (0: a free port), listens and starts the thread.
  // False, with why in failure, when it cannot. Not thread safe.
  bool start(const asio::ip::address& address, uint16_t port, std::string& failure);
  // Closes the listener and every connection and joins the thread; the
  // responder does not start again. Idempotent; not thread safe.
  void stop();
  // The port listened on (0 before start).
  uint16_t port() const { return m_uPort; }

  struct Core;

 private:
  std::shared_ptr<Core> m_core;  // replies hold it weakly: a reply after stop() goes nowhere
  std::thread m_thread;
  uint16_t m_uPort = 0;
};

}  // namespace zelk
