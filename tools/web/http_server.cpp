/*
 * Serves HTTP and HTTPS with one I/O thread, which runs a coroutine per connection, and a pool of
 * workers for calls that may block. acceptLoop() admits connections under a cap, serve() settles
 * between TLS and plain, and session() reads, checks and answers requests one after another until
 * the connection ends. A reply is written at once, after its m_deferred has run on a worker, or as
 * chunks that a worker produces and the I/O thread sends. The peer list belongs to the I/O thread,
 * while atomics carry the stop flag and counters across threads. bind() must succeed before
 * start().
 */
#include "tools/web/http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <list>
#include <optional>
#include <thread>

#include "tools/web/tls_profile.h"
#include "tools/web/web_log.h"

namespace kx::web {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using net::awaitable;
using net::use_awaitable;

namespace {

// One open connection as the cap sees it. I/O thread only.
struct Peer {
  // Points into a stream held by serve(), so it is set anew when that stream moves into the TLS
  // one. Null after an eviction.
  tcp::socket* m_pSocket = nullptr;  // the lowest layer of the connection's stream
  bool m_bIdle = true;               // waiting for (the rest of) a request head
  Clock::time_point m_since = Clock::now();

  // Pending reads and writes then end with an error, which lets the connection's coroutine return.
  // Errors are ignored here because the peer may have gone already.
  void close() {
    if (!m_pSocket) return;
    beast::error_code ec;
    m_pSocket->shutdown(tcp::socket::shutdown_both, ec);
    m_pSocket->close(ec);
  }
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A Host header that can go into a redirect: a name or address and a port.
bool usableHost(std::string_view host) {
  // The text ends up in a Location header, so only characters of a name, address and port pass:
  // "host:8443" and "[::1]:8443" do, "host/x" and an empty text do not.
  if (host.empty() || host.size() > 255) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

const char* reasonOf(unsigned status) {
  return http::obsolete_reason(static_cast<http::status>(status)).data();
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  const WebSettings m_settings;
  const Handler m_handler;
  const Observer m_observer;
  // Run by m_ioThread alone, which is why m_peers and the streams need no lock.
  net::io_context m_io{1};
  std::optional<tcp::acceptor> m_acceptor;
  std::unique_ptr<ssl::context> m_pTls;
  net::thread_pool m_workers;
  std::thread m_ioThread;
  std::atomic<bool> m_bStopped{false};
  uint16_t m_iPort = 0;

  std::list<Peer> m_peers;  // I/O thread only
  std::atomic<size_t> m_iOpen{0};
  std::atomic<unsigned long long> m_iEvicted{0}, m_iRefused{0}, m_iBadRequests{0};

  Impl(const WebSettings& s, Handler h, Observer o)
      : m_settings(s), m_handler(std::move(h)), m_observer(std::move(o)), m_workers(static_cast<size_t>(s.m_iWorkers)) {}

  // ---- connections -----------------------------------------------------------
  // Closes the connection idle longest to make room; false when none is idle.
  bool evictIdle() {
    auto oldest = m_peers.end();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it)
      if (it->m_bIdle && (oldest == m_peers.end() || it->m_since < oldest->m_since)) oldest = it;
    if (oldest == m_peers.end()) return false;
    // Only closes. The evicted coroutine erases its own entry and lowers m_iOpen when it ends, so
    // erasing here would leave it with a dead iterator.
    oldest->close();
    oldest->m_pSocket = nullptr;
    ++m_iEvicted;
    return true;
  }

  awaitable<void> acceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await m_acceptor->async_accept(net::redirect_error(use_awaitable, ec));
      // Tested before ec: stop() sets the flag and then closes the acceptor, and that failed
      // accept has to end the loop, not be retried.
      if (m_bStopped) co_return;
      if (ec) {
        // Out of descriptors: wait a little rather than spin.
        net::steady_timer pause(m_io, std::chrono::milliseconds(50));
        co_await pause.async_wait(net::redirect_error(use_awaitable, ec));
        continue;
      }
      // With a cap of 100 and 100 open, a newcomer gets in if an idle connection can be closed; if
      // all are busy it is closed without an answer.
      if (m_iOpen >= m_settings.m_iMaxConnections && !evictIdle()) {
        ++m_iRefused;
        socket.close(ec);
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      net::co_spawn(m_io, serve(std::move(socket)), net::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    auto self = shared_from_this();
    // stop() closes the connections listed in m_peers; one whose coroutine starts later is ended
    // by this test instead.
    if (m_bStopped) co_return;
    m_peers.emplace_front();
    auto peer = m_peers.begin();
    ++m_iOpen;
    // Declared before the stream and so destroyed after it, whichever way the coroutine ends. A
    // std::list iterator stays valid while other peers come and go.
    struct Leave {
      Impl& impl;
      std::list<Peer>::iterator it;
      ~Leave() {
        impl.m_peers.erase(it);
        --impl.m_iOpen;
      }
    } leave{*this, peer};
    beast::error_code ec;
    RequestInfo info;
    tcp::endpoint remote = socket.remote_endpoint(ec);
    info.m_strPeerAddress = ec ? "?" : remote.address().to_string();
    beast::flat_buffer buffer;
    beast::tcp_stream stream(std::move(socket));
    // The socket has been moved into the stream, so the pointer must be taken from there and not
    // from the parameter.
    peer->m_pSocket = &stream.socket();
    if (!m_pTls) {
      co_await session(stream, buffer, *peer, info, false);
      co_return;
    }
    stream.expires_after(m_settings.m_headerTimeout);
    // The bytes read to tell TLS from plain HTTP stay in buffer, so both paths below must be given
    // that buffer.
    const bool tls = co_await beast::async_detect_ssl(stream, buffer, net::redirect_error(use_awaitable, ec));
    // An eviction can fall together with a detection that succeeded; then ec is clear and only the
    // null pointer shows it.
    if (ec || !peer->m_pSocket) co_return;
    if (!tls) {
      co_await session(stream, buffer, *peer, info, true);
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *m_pTls);
    peer->m_pSocket = &beast::get_lowest_layer(secure).socket();
    info.m_bSecure = true;
    beast::get_lowest_layer(secure).expires_after(m_settings.m_headerTimeout);
    // The handshake starts from the bytes already in buffer. used is how many of them it took;
    // they are removed before session() reads decrypted text into the same buffer.
    const size_t used = co_await secure.async_handshake(ssl::stream_base::server, buffer.data(),
                                                        net::redirect_error(use_awaitable, ec));
    if (ec || !peer->m_pSocket) co_return;
    buffer.consume(used);
    co_await session(secure, buffer, *peer, info, false);
  }

  // ---- one connection's requests -----------------------------------------------
  template <class Stream>
  awaitable<void> session(Stream& stream, beast::flat_buffer& buffer, Peer& peer, const RequestInfo& info,
                          bool redirectOnly) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::error_code ec;
    for (bool first = true;; first = false) {
      // The connection may be evicted again while it waits. m_since restarts with each request, so
      // evictIdle() compares the current wait and not the connection's age.
      peer.m_bIdle = true;
      peer.m_since = Clock::now();
      lowest.expires_after(first ? m_settings.m_headerTimeout : m_settings.m_keepAliveTimeout);
      // The head, whole, within its limits.
      size_t headSize = 0;
      for (;;) {
        // Searched before reading, because a client may have sent the next head together with the
        // previous request.
        std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        const size_t end = seen.find("\r\n\r\n");
        if (end != std::string_view::npos) {
          // The four bytes of the blank line belong to the head: a match at 120 gives a size of
          // 124.
          headSize = end + 4;
          break;
        }
        if (seen.size() > m_settings.m_iMaxHeaderBytes) {
          co_await refuse(stream, 431, "the request head is too large");
          co_return;
        }
        if (!seen.empty() && peer.m_bIdle) {
          // A request has begun: its head must arrive within the head time-out.
          peer.m_bIdle = false;
          lowest.expires_after(m_settings.m_headerTimeout);
        }
        const size_t n = co_await stream.async_read_some(buffer.prepare(8192), net::redirect_error(use_awaitable, ec));
        if (ec) co_return;
        buffer.commit(n);
      }
      peer.m_bIdle = false;
      const auto started = Clock::now();
      // The loop ends as soon as it finds the blank line, without testing the size: with a limit
      // of 1000, a single read can bring a whole head of 1500.
      if (headSize > m_settings.m_iMaxHeaderBytes) {
        co_await refuse(stream, 431, "the request head is too large");
        co_return;
      }
      // Cut at headSize, so a body that begins with a blank is not mistaken for a folded line.
      const std::string_view head(static_cast<const char*>(buffer.data().data()), headSize);
      // Obsolete line folding: a header line that begins with a blank.
      if (head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos) {
        co_await refuse(stream, 400, "folded header lines are not accepted");
        co_return;
      }
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(m_settings.m_iMaxHeaderBytes));
      parser.body_limit(m_settings.m_iMaxBody);
      // Makes the parser stop after the head, so the checks below come before the body is read.
      parser.eager(false);
      const size_t used = parser.put(net::buffer(head.data(), head.size()), ec);
      if (ec == http::error::body_limit) {
        co_await refuse(stream, 413, "the request body is larger than " + std::to_string(m_settings.m_iMaxBody) + " bytes");
        co_return;
      }
      if (ec || !parser.is_header_done()) {
        co_await refuse(stream, 400, "the request head cannot be read: " + ec.message());
        co_return;
      }
      // What remains in buffer is the start of the body or the next request; async_read takes the
      // body from there before it reads the socket.
      buffer.consume(used);
      const auto& fields = parser.get();
      // Counts field lines, so a name sent three times counts three.
      if (static_cast<size_t>(std::distance(fields.begin(), fields.end())) > m_settings.m_iMaxHeaders) {
        co_await refuse(stream, 431, "the request has too many header fields");
        co_return;
      }
      const bool hasLength = fields.count(http::field::content_length) > 0;
      const bool hasCoding = fields.count(http::field::transfer_encoding) > 0;
      // Each of the two says where the body ends. With both, two readers could disagree on where
      // the next request begins.
      if (hasLength && hasCoding) {
        co_await refuse(stream, 400, "Content-Length and Transfer-Encoding together are not accepted");
        co_return;
      }
      // Compares the whole value, so a list such as "gzip, chunked" is refused.
      if (hasCoding && !iequals(fields[http::field::transfer_encoding], "chunked")) {
        co_await refuse(stream, 400, "only the chunked Transfer-Encoding is accepted");
        co_return;
      }
      if (redirectOnly) {
        co_await redirect(stream, fields[http::field::host], fields.target());
        co_return;
      }
      if (parser.content_length() && *parser.content_length() > m_settings.m_iMaxBody) {
        co_await refuse(stream, 413, "the request body is larger than " + std::to_string(m_settings.m_iMaxBody) + " bytes");
        co_return;
      }
      if (!parser.is_done()) {
        // A client that sent this may hold its body back until it sees the 100, so the 100 must go
        // out before the body is awaited.
        if (iequals(fields[http::field::expect], "100-continue")) {
          http::response<http::empty_body> cont{http::status::continue_, 11};
          lowest.expires_after(m_settings.m_writeTimeout);
          co_await http::async_write(stream, cont, net::redirect_error(use_awaitable, ec));
          if (ec) co_return;
        }
        lowest.expires_after(m_settings.m_readTimeout);
        co_await http::async_read(stream, buffer, parser, net::redirect_error(use_awaitable, ec));
        // A chunked body announces no length, so only reading it shows that it is over the limit.
        if (ec == http::error::body_limit) {
          co_await refuse(stream, 413, "the request body is larger than " + std::to_string(m_settings.m_iMaxBody) + " bytes");
          co_return;
        }
        if (ec) co_return;
      }
      HttpRequest request = parser.release();
      HttpReply reply = answer(request, info);
      // The worker's reply replaces the deferred one whole. Only this coroutine waits; the I/O
      // thread goes on serving the other connections.
      if (reply.m_deferred) reply = co_await onWorker(std::move(reply.m_deferred));
      const bool keep = request.keep_alive() && !reply.m_bClose && !m_bStopped;
      const bool sent = co_await write(stream, request.version(), reply, keep);
      // The time runs from the complete head to the end of the write, so it includes reading the
      // body and the worker's part. Requests turned away by refuse() returned earlier and are not
      // observed.
      if (m_observer) m_observer(request, reply.m_iStatus, Clock::now() - started);
      if (!sent || !keep) {
        // A plain tcp_stream has no async_shutdown, hence the compile-time test. The one second
        // bounds the wait for a peer that does not answer the TLS close.
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
          lowest.expires_after(std::chrono::seconds(1));
          co_await stream.async_shutdown(net::redirect_error(use_awaitable, ec));
        }
        peer.close();
        co_return;
      }
    }
  }

  HttpReply answer(const HttpRequest& request, const RequestInfo& info) {
    // An exception from the handler becomes a 500 here; otherwise it would end the coroutine and
    // the client would get no answer.
    try {
      return m_handler(request, info);
    } catch (const std::exception& e) {
      logWarning(L"korvex-web: %s %s failed: %s", std::string(request.method_string()), std::string(request.target()),
                 std::string(e.what()));
      HttpReply r;
      r.m_iStatus = 500;
      r.m_strContentType = "application/json; charset=utf-8";
      r.m_strBody = R"({"error":"internal error","code":"internal"})";
      return r;
    }
  }

  // Runs f on a worker thread; the awaiting coroutine goes on on the I/O
  // thread with its answer. Not a coroutine itself: f is handed straight to
  // the operation.
  auto onWorker(std::function<HttpReply()> f) {
    return net::async_initiate<decltype(use_awaitable), void(HttpReply)>(
        [this](auto handler, std::function<HttpReply()> work) {
          // The coroutine must resume on its own executor: resumed on the worker, it would use the
          // stream and m_peers from a second thread.
          auto io = net::get_associated_executor(handler, m_io.get_executor());
          net::post(m_workers, [this, io, work = std::move(work), handler = std::move(handler)]() mutable {
            HttpReply r;
            // Caught here because an exception that leaves a pool thread ends the process.
            try {
              r = work();
            } catch (const std::exception& e) {
              logWarning(L"korvex-web: a request failed: %s", std::string(e.what()));
              r.m_iStatus = 500;
              r.m_strContentType = "application/json; charset=utf-8";
              r.m_strBody = R"({"error":"internal error","code":"internal"})";
            }
            net::post(io, [handler = std::move(handler), r = std::move(r)]() mutable { handler(std::move(r)); });
          });
        },
        use_awaitable, std::move(f));
  }

  // ---- answers -------------------------------------------------------------------
  template <class Message>
  static void setFields(Message& m, const HttpReply& reply, bool keep) {
    if (!reply.m_strContentType.empty()) m.set(http::field::content_type, reply.m_strContentType);
    // insert() keeps repeated names, so two Set-Cookie headers both go out; set() would keep the
    // last one.
    for (const auto& [name, value] : reply.m_vecHeaders) m.insert(name, value);
    m.keep_alive(keep);
  }

  template <class Stream>
  awaitable<bool> write(Stream& stream, unsigned version, HttpReply& reply, bool keep) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::error_code ec;
    if (!reply.m_stream) {
      http::response<http::string_body> res{static_cast<http::status>(reply.m_iStatus), version};
      setFields(res, reply, keep);
      // Empties the reply's body; session() needs only the status afterwards.
      res.body() = std::move(reply.m_strBody);
      res.prepare_payload();
      lowest.expires_after(m_settings.m_writeTimeout);
      co_await http::async_write(stream, res, net::redirect_error(use_awaitable, ec));
      co_return !ec;
    }
    http::response<http::empty_body> res{static_cast<http::status>(reply.m_iStatus), version};
    setFields(res, reply, keep);
    res.chunked(true);
    http::response_serializer<http::empty_body> head(res);
    lowest.expires_after(m_settings.m_writeTimeout);
    co_await http::async_write_header(stream, head, net::redirect_error(use_awaitable, ec));
    if (ec) co_return false;
    // The pieces come from a worker; each is written here, on the I/O thread,
    // while the worker waits for it (the stream does one thing at a time).
    auto io = co_await net::this_coro::executor;
    auto broken = std::make_shared<std::atomic<bool>>(false);
    // Each write ends within WriteTimeout (the stream's expiry closes it), so
    // the worker's wait is bounded, and the stream outlives every write.
    PieceWriter piece = [&stream, &lowest, io, broken, this](const char* data, size_t n) {
      // false tells the producer to stop. After one failed write no further piece is posted.
      if (*broken || m_bStopped) return false;
      auto done = std::make_shared<std::promise<bool>>();
      auto text = std::make_shared<std::string>(data, n);
      std::future<bool> sent = done->get_future();
      net::post(io, [&stream, &lowest, done, text, this] {
        lowest.expires_after(m_settings.m_writeTimeout);
        net::async_write(stream, http::make_chunk(net::buffer(*text)),
                         [done, text](const beast::error_code& e, size_t) { done->set_value(!e); });
      });
      // Blocks the worker until the I/O thread has written this piece, so a slow client slows the
      // producer instead of letting pieces pile up.
      if (!sent.get()) *broken = true;
      return !*broken;
    };
    auto produce = std::move(reply.m_stream);
    // The empty reply only marks a normal return; onWorker() turns an exception into a 500, which
    // is tested below. The client's status line has already gone out and cannot change.
    const HttpReply produced = co_await onWorker([&produce, &piece] {
      produce(piece);
      return HttpReply{};
    });
    // A producer that failed leaves the body without its last chunk: the
    // peer sees it cut, not whole.
    if (*broken || produced.m_iStatus >= 500) co_return false;
    lowest.expires_after(m_settings.m_writeTimeout);
    co_await net::async_write(stream, http::make_chunk_last(), net::redirect_error(use_awaitable, ec));
    co_return !ec;
  }

  template <class Stream>
  awaitable<void> refuse(Stream& stream, unsigned status, std::string why) {
    // Also counts plain requests on the HTTPS port that redirect() cannot send on.
    ++m_iBadRequests;
    HttpReply r;
    r.m_iStatus = status;
    r.m_strContentType = "application/json; charset=utf-8";
    // With replace, bytes in the text that are not UTF-8 are substituted; the default would make
    // dump() throw.
    r.m_strBody = nlohmann::json{{"error", std::string(reasonOf(status)) + ": " + why}, {"code", "bad-request"}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    co_await write(stream, 11, r, false);
  }

  // A plain HTTP request on the HTTPS port: to the same place over https.
  template <class Stream>
  awaitable<void> redirect(Stream& stream, std::string_view host, std::string_view target) {
    std::string origin = m_settings.m_strPublicOrigin;
    if (origin.empty() && usableHost(host)) origin = "https://" + std::string(host);
    // A target such as "*" or a full URL does not begin with a slash and cannot be appended to the
    // origin.
    if (origin.empty() || target.empty() || target.front() != '/') {
      co_await refuse(stream, 400, "this port speaks HTTPS");
      co_return;
    }
    HttpReply r;
    r.m_iStatus = 301;
    r.header("Location", origin + std::string(target));
    r.m_strContentType = "text/plain; charset=utf-8";
    r.m_strBody = "This port speaks HTTPS: " + origin + std::string(target) + "\n";
    co_await write(stream, 11, r, false);
  }
};

HttpServer::HttpServer(const WebSettings& settings, Handler handler, Observer observer)
    : m_pImpl(std::make_shared<Impl>(settings, std::move(handler), std::move(observer))) {}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::bind(std::string& error) {
  Impl& m = *m_pImpl;
  if (!m.m_settings.m_strCertificate.empty()) {
    // secure() reads m_pTls, so its answer means something only after this. Without a certificate
    // the pointer stays null and the port speaks plain HTTP.
    m.m_pTls = serverTlsContext(m.m_settings.m_strCertificate, m.m_settings.m_strKey, error);
    if (!m.m_pTls) return false;
  }
  beast::error_code ec;
  const auto address = net::ip::make_address(m.m_settings.m_strListen, ec);
  if (ec) {
    error = "setting Listen=" + m.m_settings.m_strListen + " is not an IP address";
    return false;
  }
  tcp::endpoint at(address, m.m_settings.m_iPort);
  m.m_acceptor.emplace(m.m_io);
  m.m_acceptor->open(at.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure for the
  // message below.
  if (!ec) m.m_acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.m_acceptor->bind(at, ec);
  if (!ec) m.m_acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + m.m_settings.m_strListen + ":" + std::to_string(m.m_settings.m_iPort) + ": " +
            ec.message();
    return false;
  }
  // Asked of the socket, because with a configured port of 0 the system picks one.
  m.m_iPort = m.m_acceptor->local_endpoint().port();
  return true;
}

void HttpServer::start() {
  Impl& m = *m_pImpl;
  // Spawned before the thread starts, since run() returns at once when it has no work.
  net::co_spawn(m.m_io, m.acceptLoop(), net::detached);
  m.m_ioThread = std::thread([this] { m_pImpl->m_io.run(); });
}

void HttpServer::stop() {
  Impl& m = *m_pImpl;
  // Only the first call does the work; a later one returns immediately. That first call must not
  // come from the I/O thread or a worker, because it joins both.
  if (m.m_bStopped.exchange(true)) return;
  // If start() never ran, nothing runs m_io and the wait for the posted close would not end.
  if (m.m_ioThread.joinable()) {
    // Closing the listener and every connection ends their coroutines.
    std::promise<void> closed;
    net::post(m.m_io, [&m, &closed] {
      beast::error_code ec;
      if (m.m_acceptor) m.m_acceptor->close(ec);
      for (Peer& p : m.m_peers) p.close();
      closed.set_value();
    });
    closed.get_future().wait();
    // The workers end their requests; then every coroutine ends on its closed
    // socket and the I/O thread runs out of work.
    m.m_workers.join();
    m.m_ioThread.join();
  } else {
    m.m_workers.join();
  }
}

uint16_t HttpServer::port() const { return m_pImpl->m_iPort; }

bool HttpServer::secure() const { return m_pImpl->m_pTls != nullptr; }

// Callable from other threads. Each counter is loaded on its own, so the four figures may be from
// slightly different moments.
ConnectionCounts HttpServer::counts() const {
  return {m_pImpl->m_iOpen.load(), m_pImpl->m_iEvicted.load(), m_pImpl->m_iRefused.load(),
          m_pImpl->m_iBadRequests.load()};
}

}  // namespace kx::web
