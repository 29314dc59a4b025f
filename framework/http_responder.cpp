/*
 * Answers GET and HEAD requests for registered paths on one thread that runs its own io_context.
 * Routes are filled in before start, since the responder thread reads them without a lock. An
 * accepted socket becomes a Session that its own pending handlers keep alive; it parses the head,
 * looks up the route and calls the handler. The handler's reply may come from another thread, so
 * it is posted back to the io_context, and session state is worked on there without locks.
 */
#include "framework/http_responder.h"

#include <atomic>
#include <map>
#include <optional>

namespace zelk {

namespace {

using asio::ip::tcp;

// A request head longer than this, or slower than the time below, is not
// an operator's tool: the connection is closed.
constexpr size_t kMaxHead = 8192;
constexpr std::chrono::seconds kHeadTimeout{10};
// Connections open at once; more are closed at accept.
constexpr int kMaxSessions = 64;

// Statuses without a case get a phrase by range: 429 reads "Client Error", 500 reads "Server
// Error".
const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return status < 500 ? "Client Error" : "Server Error";
  }
}

}  // namespace

struct HttpResponder::Core {
  struct Route {
    Handler handler;
    std::chrono::milliseconds deadline;
  };
  // First: the sessions that the io_context destroys with it count down here.
  std::atomic<int> sessions{0};
  asio::io_context io;
  // Declared after io, so it is destroyed before the io_context it depends on.
  std::optional<tcp::acceptor> acceptor;  // responder thread, once started
  std::map<std::string, Route> routes;    // constant once started
};

namespace {

// One connection: read the head, answer, close. Owned by the handlers the
// io_context holds for it; a reply from elsewhere holds it weakly.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // The count follows the lifetime of the object, not of the socket: a closed session counts until
  // its last handler lets go.
  Session(HttpResponder::Core& core, tcp::socket socket)
      : m_core(core), m_socket(std::move(socket)), m_timer(core.io), m_head(kMaxHead) {
    ++m_core.sessions;
  }
  ~Session() { --m_core.sessions; }

  // Separate from the constructor because shared_from_this needs the owning shared_ptr to exist
  // already.
  void start(const std::weak_ptr<HttpResponder::Core>& core) {
    m_weakCore = core;
    auto self = shared_from_this();
    m_timer.expires_after(kHeadTimeout);
    // Cancelling or rearming the timer ends this wait with an error, hence the test of ec;
    // m_bAnswered covers an expiry that was already queued when the answer began.
    m_timer.async_wait([self](const asio::error_code& ec) {
      if (!ec && !self->m_bAnswered) self->close();
    });
    // m_head holds at most kMaxHead bytes, so 8192 bytes without a blank line end the read with an
    // error and onHead closes without a response.
    asio::async_read_until(m_socket, m_head, "\r\n\r\n",
                           [self](const asio::error_code& ec, size_t) { self->onHead(ec); });
  }

 private:
  void onHead(const asio::error_code& ec) {
    if (ec) {
      close();
      return;
    }
    // Only the three words of the request line are read; header fields are ignored.
    std::istream in(&m_head);
    std::string method, target, version;
    in >> method >> target >> version;
    if (method.empty() || target.empty() || version.rfind("HTTP/1.", 0) != 0) {
      answer({400, "text/plain; charset=utf-8", "bad request\n"});
      return;
    }
    // Set before the refusals below, so that a HEAD for an unknown path gets its 404 without a
    // body.
    m_bHead = method == "HEAD";
    if (method != "GET" && !m_bHead) {
      answer({405, "text/plain; charset=utf-8", "only GET and HEAD\n"});
      return;
    }
    // The query is cut off: "/metrics?x=1" looks up "/metrics". Without a '?', find gives npos and
    // the whole target is kept.
    const std::string path = target.substr(0, target.find('?'));
    auto it = m_core.routes.find(path);
    if (it == m_core.routes.end()) {
      answer({404, "text/plain; charset=utf-8", "not found\n"});
      return;
    }
    // The deadline of the handler's reply replaces that of the head.
    auto self = shared_from_this();
    m_timer.expires_after(it->second.deadline);
    // This wait holds the session strongly while the reply holds it weakly, so a handler that
    // keeps its reply forever does not keep the connection.
    m_timer.async_wait([self, deadline = it->second.deadline](const asio::error_code& ec) {
      if (ec || self->m_bAnswered) return;
      self->answer({503, "text/plain; charset=utf-8",
                    "no answer within " + std::to_string(deadline.count()) + " ms\n"});
    });
    std::weak_ptr<Session> weakSession = self;
    std::weak_ptr<HttpResponder::Core> weakCore = m_weakCore;
    // Shared, because copies of a std::function must agree on which call came first.
    auto once = std::make_shared<std::atomic<bool>>(false);
    it->second.handler([weakSession, weakCore, once](HttpResponse response) {
      if (once->exchange(true)) return;
      // Held until the post is done, so the io_context cannot be destroyed under a reply that
      // races with stop().
      std::shared_ptr<HttpResponder::Core> core = weakCore.lock();
      if (!core) return;
      // Posted even when the handler replies at once, so answer() runs from the loop and never
      // inside the handler's call.
      asio::post(core->io, [weakSession, response = std::move(response)]() mutable {
        if (std::shared_ptr<Session> session = weakSession.lock()) session->answer(std::move(response));
      });
    });
  }

  // Writes the response once, then closes. Responder thread.
  void answer(HttpResponse response) {
    if (m_bAnswered || !m_socket.is_open()) return;
    m_bAnswered = true;
    m_timer.cancel();
    m_out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
    m_out += "Content-Type: " + response.contentType + "\r\n";
    // HEAD also reports the length the body would have, though the body is left out below.
    m_out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (response.status == 405) m_out += "Allow: GET, HEAD\r\n";
    m_out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!m_bHead) m_out += response.body;
    auto self = shared_from_this();
    // The buffer only refers to m_out; being a member of the session that self holds, it lasts
    // until the write ends.
    asio::async_write(m_socket, asio::buffer(m_out), [self](const asio::error_code&, size_t) { self->close(); });
  }

  // May run more than once: closing ends a pending read with an error, and onHead then closes
  // again without effect.
  void close() {
    asio::error_code ignored;
    m_timer.cancel();
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
  }

  HttpResponder::Core& m_core;  // outlives every session: the sessions live in its io_context
  std::weak_ptr<HttpResponder::Core> m_weakCore;
  tcp::socket m_socket;
  asio::steady_timer m_timer;
  asio::streambuf m_head;
  std::string m_out;
  bool m_bHead = false;
  bool m_bAnswered = false;
};

// Keeps one accept pending; its handler arms the next. It captures the core weakly because the
// handler is stored inside the core's own io_context, and a strong pointer there would be a cycle.
void armAccept(const std::shared_ptr<HttpResponder::Core>& core) {
  std::weak_ptr<HttpResponder::Core> weak = core;
  HttpResponder::Core& c = *core;
  c.acceptor->async_accept([&c, weak](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !c.acceptor->is_open()) return;
    if (!ec) {
      // With 64 sessions alive, the next connection is closed without a response, and accepting
      // goes on.
      if (c.sessions.load() >= kMaxSessions) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(c, std::move(socket))->start(weak);
      }
    }
    if (std::shared_ptr<HttpResponder::Core> alive = weak.lock()) armAccept(alive);
  });
}

}  // namespace

HttpResponder::HttpResponder() : m_core(std::make_shared<Core>()) {}

HttpResponder::~HttpResponder() { stop(); }

// A second call for the same path replaces its handler and deadline; after stop() the call is
// ignored.
void HttpResponder::handle(const std::string& path, Handler handler, std::chrono::milliseconds deadline) {
  if (!m_core) return;
  m_core->routes[path] = Core::Route{std::move(handler), deadline};
}

bool HttpResponder::start(const asio::ip::address& address, uint16_t port, std::string& failure) {
  if (m_thread.joinable() || !m_core) {
    failure = "already started";
    return false;
  }
  const tcp::endpoint endpoint(address, port);
  tcp::acceptor acceptor(m_core->io);
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(16, ec);
  if (ec) {
    failure = ec.message();
    return false;
  }
  // Read back from the socket, because port 0 lets the system choose.
  m_uPort = acceptor.local_endpoint(ec).port();
  m_core->acceptor.emplace(std::move(acceptor));
  // Must come before the thread starts: io.run() returns at once when it has no work.
  armAccept(m_core);
  try {
    m_thread = std::thread([core = m_core.get()] { core->io.run(); });
  } catch (const std::system_error& e) {
    failure = e.what();
    m_core->acceptor.reset();
    return false;
  }
  return true;
}

// Must not be called from a handler, since the responder thread would then join itself. The join
// comes before the reset because the thread uses the core through a raw pointer.
void HttpResponder::stop() {
  if (!m_thread.joinable()) return;
  asio::post(m_core->io, [core = m_core.get()] {
    asio::error_code ignored;
    if (core->acceptor) core->acceptor->close(ignored);
  });
  m_core->io.stop();
  m_thread.join();
  // The sessions still held by pending handlers go with the io_context,
  // when the last reply that could reach it has let go.
  m_core.reset();
}

}  // namespace zelk
