/*
 * Turns each HTTP request into a reply: health and metrics first, then calls under /api/, which
 * pass an origin check before they go to the API or the exports, and otherwise the page's files.
 * handle() runs on the HttpServer's I/O thread and calls route(); work that may block comes back
 * as m_deferred, which the server runs on a worker. start() builds the parts in the order they
 * depend on each other and accepts connections last; stop() ends the HTTP side before the sessions
 * its requests use. The API, the exports and the metrics share one SessionStore.
 */
#include "tools/web/gateway.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>

#include "tools/web/http_server.h"
#include "tools/web/export_stream.h"
#include "tools/web/origin_check.h"
#include "tools/web/session_store.h"
#include "tools/web/static_files.h"
#include "tools/web/web_api.h"
#include "tools/web/web_metrics.h"
#include "tools/web/web_log.h"

namespace kx::web {

namespace http = boost::beast::http;

namespace {
// Does something take a TCP connection at host:port within timeout?
bool reachable(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  namespace net = boost::asio;
  // A private io_context run by the calling thread, so the probe blocks its caller and belongs on
  // a worker.
  net::io_context io;
  net::ip::tcp::socket socket(io);
  net::ip::tcp::resolver resolver(io);
  bool connected = false;
  resolver.async_resolve(host, std::to_string(port), [&](const boost::system::error_code& ec, auto endpoints) {
    if (ec) return;
    net::async_connect(socket, endpoints, [&](const boost::system::error_code& e, const auto&) { connected = !e; });
  });
  // Returns early once no handler is left to run. After a time-out, or when the name does not
  // resolve, connected is still false.
  io.run_for(timeout);
  return connected;
}
}  // namespace

// Member order matters: m_settings comes first because m_sessions is built from it, and m_exports
// follows the m_sessions it refers to. m_pServer and m_pApi stay null until start().
struct Gateway::Impl {
  const WebSettings m_settings;
  WebMetrics m_metrics;
  StaticFiles m_files;
  SessionStore m_sessions;
  std::unique_ptr<HttpServer> m_pServer;
  std::unique_ptr<WebApi> m_pApi;
  ExportService m_exports{m_sessions};
  std::atomic<bool> m_bServing{false};

  explicit Impl(WebSettings s)
      : m_settings(std::move(s)),
        m_sessions({m_settings.m_idleTimeout, m_settings.m_iMaxSessionsPerAccount, m_settings.m_iMaxSessionsPerAddress}) {}

  bool secureToBrowsers() const {
    return (m_pServer && m_pServer->secure()) || m_settings.m_strPublicOrigin.rfind("https://", 0) == 0;
  }

  // Headers every answer carries.
  void common(HttpReply& r, const std::string& path) const {
    r.header("X-Content-Type-Options", "nosniff");
    r.header("Referrer-Policy", "same-origin");
    r.header("Content-Security-Policy",
             "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; frame-ancestors 'none'");
    if (secureToBrowsers()) r.header("Strict-Transport-Security", "max-age=31536000");
    // The page's files are left out, so their caching is not decided here.
    if (path.rfind("/api/", 0) == 0 || path == "/metrics" || path == "/healthz" || path == "/readyz")
      r.header("Cache-Control", "no-store");
  }

  // I/O thread: answers what is quick, defers what waits on the server.
  HttpReply handle(const HttpRequest& req, const RequestInfo& info) {
    const std::string target(req.target());
    const std::string path = target.substr(0, target.find('?'));
    HttpReply r = route(req, info, path);
    if (r.m_deferred) {
      auto work = std::move(r.m_deferred);
      // The final reply exists only once work has run, so its headers are added inside this
      // wrapper, on the worker. path is captured by value because handle() has returned by then.
      r.m_deferred = [this, work = std::move(work), path] {
        HttpReply done = work();
        common(done, path);
        return done;
      };
      // No headers are set here: the server replaces this reply with the one the wrapper returns.
      return r;
    }
    common(r, path);
    return r;
  }

  HttpReply route(const HttpRequest& req, const RequestInfo& info, const std::string& path) {
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    const bool post = req.method() == http::verb::post;
    if (path == "/healthz" && get) return jsonReply(200, R"({"status":"serving"})");
    if (path == "/readyz" && get) {
      HttpReply r;
      // Deferred because reachable() blocks. The servers are tried in list order and the first
      // success ends the loop.
      r.m_deferred = [this] {
        bool server = false;  // one server that answers is enough for new sessions
        for (const ServerAddress& a : serverList(m_settings))
          if ((server = reachable(a.m_strHost, a.m_iPort, std::chrono::seconds(1)))) break;
        const bool ready = server && m_bServing;
        return jsonReply(ready ? 200 : 503, nlohmann::json{{"listener", m_bServing.load()}, {"server", server}}.dump());
      };
      return r;
    }
    if (path == "/metrics" && get) {
      HttpReply r;
      r.m_strContentType = "text/plain; version=0.0.4; charset=utf-8";
      r.m_strBody = m_metrics.text(m_sessions.count(), m_pServer->counts());
      return r;
    }
    if (path.rfind("/api/", 0) == 0) {
      // Stands before every API route, so a refused request reaches neither the session calls nor
      // the exports.
      if (auto refused = refusedAsForeign(req, info, m_pServer->secure(), m_settings.m_strPublicOrigin)) return *refused;
      if (path == "/api/login" && post) return m_pApi->login(req, info);
      if (path == "/api/session" && get) return m_pApi->sessionInfo(req);
      if (path == "/api/catalogue" && get) return m_pApi->catalogue();
      if (path == "/api/cancel" && post) return m_pApi->cancel(req);
      const std::string exports = "/api/export/";
      if (path.rfind(exports, 0) == 0) {
        const std::string rest = path.substr(exports.size());
        // POST /api/export/sales leaves "sales" and creates an export; POST /api/export/7/cancel
        // leaves "7/cancel" and goes to serve(), as does whatever is not a POST.
        if (post && rest.find('/') == std::string::npos) return m_exports.create(req, rest);
        return m_exports.serve(req, rest);
      }
      HttpReply r;
      if (path == "/api/logout" && post) {
        r.m_deferred = [this, req] { return m_pApi->logout(req); };
        return r;
      }
      if (path == "/api/latest-data" && get) {
        r.m_deferred = [this, req] { return m_pApi->latestData(req); };
        return r;
      }
      if ((path == "/api/views" || path.rfind("/api/views/", 0) == 0) && (get || post)) {
        // "/api/views" is 10 characters long, so rest is empty for the list itself and "/12" for
        // /api/views/12.
        r.m_deferred = [this, req, rest = path.substr(10), post] { return m_pApi->savedViews(req, rest, post); };
        return r;
      }
      const std::string prefix = "/api/query/";
      if (path.rfind(prefix, 0) == 0 && post) {
        const std::string name = path.substr(prefix.size());
        r.m_deferred = [this, req, name] { return m_pApi->query(req, name); };
        return r;
      }
      // A known call with the wrong method ends here too: GET /api/login is a 404, not a 405.
      return errorReply(404, "not-found", "no such call: " + std::string(req.method_string()) + " " + path);
    }
    if (!get) return errorReply(405, "method", "the page's files are read with GET");
    const std::string target(req.target());
    const size_t q = target.find('?');
    if (auto file = m_files.answer(req, path, q == std::string::npos ? "" : target.substr(q + 1))) return *file;
    return errorReply(404, "not-found", "no such file: " + path);
  }

  void observe(const HttpRequest& req, unsigned status, std::chrono::steady_clock::duration took) {
    const std::string target(req.target());
    // The query is cut off first, so /a?x=1 and /a?x=2 are observed as the same path.
    m_metrics.observe(routeOf(target.substr(0, target.find('?'))), status,
                      std::chrono::duration<double>(took).count());
  }
};

Gateway::Gateway(WebSettings settings) : m_pImpl(std::make_unique<Impl>(std::move(settings))) {}

Gateway::~Gateway() { stop(); }

bool Gateway::start(std::string& error) {
  Impl& m = *m_pImpl;
  // Loaded before the bind, so a page that cannot be read fails the start before a port is taken.
  if (!m.m_files.load(m.m_settings.m_strStaticDir, m.m_settings.m_strChartDir, error)) return false;
  m.m_pServer = std::make_unique<HttpServer>(
      m.m_settings, [&m](const HttpRequest& req, const RequestInfo& info) { return m.handle(req, info); },
      [&m](const HttpRequest& req, unsigned status, std::chrono::steady_clock::duration took) {
        m.observe(req, status, took);
      });
  if (!m.m_pServer->bind(error)) return false;
  // Must follow bind(), which creates the TLS context that secure() reports, and precede
  // m_pServer->start(), after which route() calls m_pApi.
  m.m_pApi = std::make_unique<WebApi>(m.m_settings, m.m_sessions, m.m_metrics, m.m_pServer->secure());
  // Without the file the console works on; only saving views is refused.
  std::string viewsError;
  if (!m.m_pApi->openViews(viewsError)) logWarning(L"korvex-web: %s: saved views are off", viewsError);
  m.m_sessions.start();
  m.m_pServer->start();
  // Until this is set, /readyz answers 503 even if a server is reachable.
  m.m_bServing = true;
  return true;
}

void Gateway::stop() {
  Impl& m = *m_pImpl;
  m.m_bServing = false;
  // Waits for the workers to finish, so the session store is stopped only after the requests that
  // use it. m_pServer is null when start() never ran or failed on the files.
  if (m.m_pServer) m.m_pServer->stop();
  m.m_sessions.stop();
}

uint16_t Gateway::port() const { return m_pImpl->m_pServer ? m_pImpl->m_pServer->port() : 0; }

size_t Gateway::sessionCount() const { return m_pImpl->m_sessions.count(); }

}  // namespace kx::web
