#include "tools/web/gateway.h"

#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "framework/zelk_log.h"
#include "tools/web/catalogue_json.h"
#include "tools/web/reply_json.h"
#include "tools/web/web_records.h"

namespace kx::web {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Request types the console may send through /api/query. Login and product
// type belong to the session: they go through /api/login and "productType".
bool forwardable(int type) { return !typeInfo(type)->setsSessionState(); }

// The types that change the server's data files or tables.
bool writes(int type) { return typeInfo(type)->writes(); }

void logLine(zelk::LogLevel level, const std::string& text) { zelk::Log::write(level, zelk::convertToString(text)); }

// An account name as it goes into the log: control characters (a line break
// that would forge a log line) shown as '?'.
std::string loggable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

// The optional "productType" of a body: false, with a reply sent, when it is
// there and not a 32-bit integer.
bool readProductType(const nlohmann::json& body, std::optional<int32_t>& out, httplib::Response& res);

// One browser session: its own connection to the server, logged in as its
// account, with its own product type.
struct Session {
  std::mutex m_lock;  // one request at a time on the connection
  KorvexClient m_client;
  std::string m_strAccount;
  std::string m_strRealName;
  std::string m_strAuthority;
  int m_iAuthority = 0;
  int32_t m_iProductType = 0;
  Clock::time_point m_lastUsed;  // guarded by the store's lock
};

std::string randomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a session token");
    }
    got += static_cast<size_t>(n);
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The value of one cookie of the Cookie header; empty when it is not there.
std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& code, const std::string& text) {
  sendJson(res, status, Json{{"error", text}, {"code", code}});
}

bool readProductType(const nlohmann::json& body, std::optional<int32_t>& out, httplib::Response& res) {
  auto it = body.find("productType");
  if (it == body.end()) return true;
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT32_MAX) ||
      (!it->is_number_unsigned() && (it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX))) {
    sendError(res, 400, "bad-request", "\"productType\" is a 32-bit integer");
    return false;
  }
  out = static_cast<int32_t>(it->get<int64_t>());
  return true;
}

}  // namespace

int authorityLevel(const std::string& authority) {
  long long v = zelk::decimalRead(zelk::convertToString(authority));
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

struct Gateway::Impl {
  // Replies of this many wire bytes and more stream to the browser.
  static constexpr size_t kStreamFrom = 64 * 1024;
  WebSettings m_settings;
  std::unique_ptr<httplib::Server> m_pServer;
  bool m_bSecure = false;
  uint16_t m_iPort = 0;
  std::thread m_serveThread;

  mutable std::mutex m_sessionsLock;
  std::map<std::string, std::shared_ptr<Session>> m_sessions;  // by cookie token

  std::mutex m_reaperLock;
  std::condition_variable m_reaperWake;
  bool m_bStopping = false;
  std::thread m_reaperThread;

  explicit Impl(WebSettings s) : m_settings(std::move(s)) {}

  // ---- sessions ------------------------------------------------------------
  std::string cookie(const std::string& token, bool clear) const {
    std::string c = std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (clear) c += "; Max-Age=0";
    // Under HTTPS, also when a proxy in front ends it.
    if (m_bSecure || m_settings.m_strPublicOrigin.rfind("https://", 0) == 0) c += "; Secure";
    return c;
  }

  // The request's live session, touched; nullptr when there is none.
  std::shared_ptr<Session> findSession(const httplib::Request& req) {
    std::string token = cookieValue(req, kCookieName);
    if (token.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(m_sessionsLock);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return nullptr;
    Clock::time_point now = Clock::now();
    if (now - it->second->m_lastUsed > m_settings.m_idleTimeout) return nullptr;  // the reaper closes it
    it->second->m_lastUsed = now;
    return it->second;
  }

  void touch(const std::shared_ptr<Session>& s) {
    std::lock_guard<std::mutex> lock(m_sessionsLock);
    s->m_lastUsed = Clock::now();
  }

  // Forgets the session of the token, if any, and closes its connection
  // (after the request running on it, if one is).
  void endSession(const std::string& token, const char* why) {
    std::shared_ptr<Session> s;
    {
      std::lock_guard<std::mutex> lock(m_sessionsLock);
      auto it = m_sessions.find(token);
      if (it == m_sessions.end()) return;
      s = it->second;
      m_sessions.erase(it);
    }
    std::lock_guard<std::mutex> lock(s->m_lock);
    s->m_client.close();
    logLine(zelk::LogLevel::Message, "session of " + s->m_strAccount + " closed: " + why);
  }

  void reapIdle() {
    std::vector<std::string> idle;
    {
      std::lock_guard<std::mutex> lock(m_sessionsLock);
      Clock::time_point now = Clock::now();
      for (const auto& [token, s] : m_sessions)
        if (now - s->m_lastUsed > m_settings.m_idleTimeout) idle.push_back(token);
    }
    for (const std::string& token : idle) endSession(token, "idle");
  }

  void reaperLoop() {
    auto period = std::min<Clock::duration>(std::chrono::seconds(1), m_settings.m_idleTimeout / 2);
    std::unique_lock<std::mutex> lock(m_reaperLock);
    while (!m_bStopping) {
      m_reaperWake.wait_for(lock, period, [this] { return m_bStopping; });
      if (m_bStopping) break;
      lock.unlock();
      reapIdle();
      lock.lock();
    }
  }

  // ---- checks --------------------------------------------------------------
  std::string ownOrigin(const httplib::Request& req) const {
    if (!m_settings.m_strPublicOrigin.empty()) return m_settings.m_strPublicOrigin;
    return std::string(m_bSecure ? "https://" : "http://") + req.get_header_value("Host");
  }

  // State-changing requests: the JSON content type (which a form of another
  // site cannot send without asking first) and the console's own origin.
  bool refusedAsForeign(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" || req.method == "HEAD") return false;
    std::string type = req.get_header_value("Content-Type");
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
    if (media != "application/json") {
      sendError(res, 415, "content-type", "requests must be sent as application/json");
      return true;
    }
    std::string origin = req.get_header_value("Origin");
    if (origin.empty() || origin != ownOrigin(req)) {
      logLine(zelk::LogLevel::Warning, "korvex-web: refused " + req.method + " " + req.path + " from " +
                                           req.remote_addr + ": origin '" + origin + "' is not the console's");
      sendError(res, 403, "origin", "the request does not come from the console's own page");
      return true;
    }
    return false;
  }

  // ---- handlers ------------------------------------------------------------
  Json sessionJson(const Session& s) const {
    return Json{{"account", s.m_strAccount},
                {"realName", s.m_strRealName},
                {"authority", s.m_strAuthority},
                {"productType", s.m_iProductType},
                {"canEdit", s.m_iAuthority >= m_settings.m_iEditAuthority},
                {"editAuthority", m_settings.m_iEditAuthority}};
  }

  void login(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("account") || !body["account"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
      sendError(res, 400, "bad-request", "login needs \"account\" and \"password\" as texts");
      return;
    }
    std::optional<int32_t> asked;
    if (!readProductType(body, asked, res)) return;
    const int32_t productType = asked.value_or(0);
    auto session = std::make_shared<Session>();
    session->m_strAccount = loggable(body["account"].get<std::string>());
    KX_Login_Request request;
    request.m_strAccount = zelk::convertToString(body["account"].get_ref<const std::string&>());
    request.m_strPassword = zelk::convertToString(body["password"].get_ref<const std::string&>());
    std::string& bodyPassword = body["password"].get_ref<std::string&>();
    std::fill(bodyPassword.begin(), bodyPassword.end(), '\0');
    KX_Login_Reply reply;
    try {
      session->m_client.connect(m_settings.m_strServerHost, m_settings.m_iServerPort,
                                std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.m_queryTimeout));
      reply = session->m_client.call<KX_Login_Reply>(13, request);
    } catch (const TransportError& e) {
      std::fill(request.m_strPassword.begin(), request.m_strPassword.end(), L'\0');
      logLine(zelk::LogLevel::Error, std::string("korvex-web: no login for ") + session->m_strAccount +
                                         ": the server cannot be reached: " + e.what());
      sendError(res, 502, "server-unreachable", std::string("无法连接查询服务器 (server unreachable): ") + e.what());
      return;
    }
    std::fill(request.m_strPassword.begin(), request.m_strPassword.end(), L'\0');
    if (!reply.m_bSuccess) {
      logLine(zelk::LogLevel::Warning,
              "korvex-web: login of " + session->m_strAccount + " from " + req.remote_addr + " refused");
      sendError(res, 401, "login-refused", zelk::toUtf8(reply.m_Error));
      return;
    }
    session->m_strRealName = zelk::toUtf8(reply.m_strRealName);
    session->m_strAuthority = zelk::toUtf8(reply.m_strAuthority);
    session->m_iAuthority = authorityLevel(session->m_strAuthority);
    try {
      if (productType != 0) session->m_client.send(1, KX_SendProductType{productType});
    } catch (const TransportError& e) {
      sendError(res, 502, "connection-lost", std::string("与服务器的连接已断开，请重新登录 (connection lost): ") + e.what());
      return;
    }
    session->m_iProductType = productType;
    session->m_lastUsed = Clock::now();
    std::string old = cookieValue(req, kCookieName);
    if (!old.empty()) endSession(old, "logged in again");
    std::string token = randomToken();
    {
      std::lock_guard<std::mutex> lock(m_sessionsLock);
      m_sessions[token] = session;
    }
    logLine(zelk::LogLevel::Message, "korvex-web: " + session->m_strAccount + " logged in from " + req.remote_addr);
    res.set_header("Set-Cookie", cookie(token, false));
    sendJson(res, 200, sessionJson(*session));
  }

  void logout(const httplib::Request& req, httplib::Response& res) {
    std::string token = cookieValue(req, kCookieName);
    if (!token.empty()) endSession(token, "logged out");
    res.set_header("Set-Cookie", cookie("", true));
    sendJson(res, 200, Json{{"loggedOut", true}});
  }

  void sessionInfo(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Session> s = findSession(req);
    if (!s) return sendError(res, 401, "no-session", "请先登录 (log in first)");
    std::lock_guard<std::mutex> lock(s->m_lock);
    sendJson(res, 200, sessionJson(*s));
  }

  void catalogue(httplib::Response& res) { sendJson(res, 200, catalogueJson()); }

  void query(const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Session> session = findSession(req);
    if (!session) return sendError(res, 401, "no-session", "请先登录 (log in first)");
    const std::string name = req.matches[1];
    const int type = typeByName(name.c_str());
    if (type < 0) return sendError(res, 404, "unknown-type", "no request type is named " + name);
    if (!forwardable(type))
      return sendError(res, 400, "bad-request", "type " + name + " belongs to the session: use /api/login or productType");
    if (writes(type) && session->m_iAuthority < m_settings.m_iEditAuthority) {
      logLine(zelk::LogLevel::Warning, "korvex-web: " + session->m_strAccount + " (authority " +
                                           session->m_strAuthority + ") may not send " + name);
      return sendError(res, 403, "authority",
                       "权限不足：此操作需要权限 " + std::to_string(m_settings.m_iEditAuthority) + " 以上 (insufficient authority)");
    }
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return sendError(res, 400, "bad-request", "the body is not a JSON object");
    std::optional<int32_t> productType;
    if (!readProductType(body, productType, res)) return;
    withCatalogueEntry(type, [&](int t, const char* cli, auto request, auto reply) {
      using Req = typename decltype(request)::type;
      using Rep = typename decltype(reply)::type;
      forward<Req, Rep>(t, cli, body, productType, session, req, res);
    });
  }

  template <class Req, class Rep>
  void forward(int type, const char* name, const Json& body, std::optional<int32_t> productType,
               const std::shared_ptr<Session>& session, const httplib::Request& req, httplib::Response& res) {
    Req request{};
    if constexpr (IsRecord<Req>::value) {
      try {
        if (body.contains("request")) fromJson(body["request"], request);
      } catch (const std::invalid_argument& e) {
        return sendError(res, 400, "bad-request", e.what());
      }
    } else if (body.contains("request") && !body["request"].empty()) {
      return sendError(res, 400, "bad-request", std::string("type ") + name + " takes no request fields");
    }
    std::shared_ptr<Rep> answer;
    const bool expectReply = client::expectsReply<Req, Rep>(type, request);
    bool lost = false;
    {
      std::lock_guard<std::mutex> lock(session->m_lock);
      if (!session->m_client.isOpen())
        return sendError(res, 401, "no-session", "请先登录 (log in first)");
      try {
        if (productType && *productType != session->m_iProductType) {
          session->m_client.send(1, KX_SendProductType{*productType});
          session->m_iProductType = *productType;
        }
        session->m_client.send(type, request);
        if constexpr (IsRecord<Rep>::value) {
          if (expectReply) answer = std::make_shared<Rep>(session->m_client.template receiveRecord<Rep>(type));
        }
      } catch (const TransportError& e) {
        // A reply may still be on its way: the connection cannot be trusted
        // to pair requests and replies any more.
        session->m_client.close();
        logLine(zelk::LogLevel::Error, "korvex-web: connection of " + session->m_strAccount + " lost on " +
                                           name + ": " + e.what());
        const bool timedOut = e.kind() == TransportError::Kind::Timeout;
        res.set_header("Set-Cookie", cookie("", true));
        sendError(res, timedOut ? 504 : 502, "connection-lost",
                  std::string(timedOut ? "服务器没有及时回复，连接已关闭，请重新登录 (no reply in time)"
                                       : "与服务器的连接已断开，请重新登录 (connection lost)") +
                      ": " + e.what());
        lost = true;
      }
    }
    if (lost) return endSession(cookieValue(req, kCookieName), "connection lost");
    touch(session);
    res.status = 200;
    // A small answer goes out in one piece; a large one streams from the
    // record, so the text is never held whole beside it.
    size_t wireSize = 0;
    if constexpr (IsRecord<Rep>::value) {
      if (answer) wireSize = packedSize(*answer);
    }
    if (wireSize < kStreamFrom) {
      std::string text;
      JsonOut out([&text](const char* d, size_t n) {
        text.append(d, n);
        return true;
      });
      writeReplyJson<Rep>(type, name, answer.get(), out);
      res.set_content(std::move(text), "application/json; charset=utf-8");
      return;
    }
    std::string typeName = name;
    res.set_chunked_content_provider("application/json; charset=utf-8",
                                     [type, typeName, answer](size_t, httplib::DataSink& sink) {
                                       JsonOut out([&sink](const char* d, size_t n) { return sink.write(d, n); });
                                       writeReplyJson<Rep>(type, typeName.c_str(), answer.get(), out);
                                       if (out.ok()) sink.done();
                                       return out.ok();
                                     });
  }

  // ---- serving -------------------------------------------------------------
  bool setUp(std::string& error) {
    m_bSecure = !m_settings.m_strCertificate.empty();
    if (m_bSecure) {
      auto ssl = std::make_unique<httplib::SSLServer>(m_settings.m_strCertificate.c_str(), m_settings.m_strKey.c_str());
      if (!ssl->is_valid()) {
        error = "cannot use the certificate " + m_settings.m_strCertificate + " with the key " + m_settings.m_strKey;
        return false;
      }
      m_pServer = std::move(ssl);
    } else {
      m_pServer = std::make_unique<httplib::Server>();
    }
    httplib::Server& svr = *m_pServer;
    // A page keeps one connection for its many requests.
    svr.set_keep_alive_max_count(1000);
    svr.set_keep_alive_timeout(30);
    svr.set_tcp_nodelay(true);
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return refusedAsForeign(req, res) ? httplib::Server::HandlerResponse::Handled
                                        : httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Content-Type-Options", "nosniff");
      res.set_header("Referrer-Policy", "same-origin");
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                     "frame-ancestors 'none'");
      if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
    });
    svr.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "unknown";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      logLine(zelk::LogLevel::Error, "korvex-web: " + req.method + " " + req.path + " failed: " + what);
      sendError(res, 500, "internal", what);
    });
    svr.Post("/api/login", [this](const httplib::Request& req, httplib::Response& res) { login(req, res); });
    svr.Post("/api/logout", [this](const httplib::Request& req, httplib::Response& res) { logout(req, res); });
    svr.Get("/api/session", [this](const httplib::Request& req, httplib::Response& res) { sessionInfo(req, res); });
    svr.Get("/api/catalogue", [this](const httplib::Request&, httplib::Response& res) { catalogue(res); });
    svr.Post(R"(/api/query/([a-z0-9-]+))",
             [this](const httplib::Request& req, httplib::Response& res) { query(req, res); });
    if (!m_settings.m_strChartDir.empty() && !svr.set_mount_point("/vendor", m_settings.m_strChartDir)) {
      error = "the chart library folder " + m_settings.m_strChartDir + " is missing (scripts/deps installs it)";
      return false;
    }
    if (!svr.set_mount_point("/", m_settings.m_strStaticDir)) {
      error = "the page folder " + m_settings.m_strStaticDir + " is missing";
      return false;
    }
    if (m_settings.m_iPort == 0) {
      int p = svr.bind_to_any_port(m_settings.m_strListen.c_str());
      if (p <= 0) {
        error = "cannot listen on " + m_settings.m_strListen;
        return false;
      }
      m_iPort = static_cast<uint16_t>(p);
    } else {
      if (!svr.bind_to_port(m_settings.m_strListen.c_str(), m_settings.m_iPort)) {
        error = "cannot listen on " + m_settings.m_strListen + ":" + std::to_string(m_settings.m_iPort);
        return false;
      }
      m_iPort = m_settings.m_iPort;
    }
    m_reaperThread = std::thread([this] { reaperLoop(); });
    return true;
  }

  void shutDown() {
    {
      std::lock_guard<std::mutex> lock(m_reaperLock);
      if (m_bStopping) return;
      m_bStopping = true;
    }
    m_reaperWake.notify_all();
    if (m_pServer) m_pServer->stop();
    if (m_serveThread.joinable()) m_serveThread.join();
    if (m_reaperThread.joinable()) m_reaperThread.join();
    std::vector<std::string> tokens;
    {
      std::lock_guard<std::mutex> lock(m_sessionsLock);
      for (const auto& [token, s] : m_sessions) tokens.push_back(token);
    }
    for (const std::string& token : tokens) endSession(token, "the console stops");
  }
};

Gateway::Gateway(WebSettings settings) : m_pImpl(std::make_unique<Impl>(std::move(settings))) {}

Gateway::~Gateway() { stop(); }

bool Gateway::start(std::string& error) {
  if (!m_pImpl->setUp(error)) return false;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  m_pImpl->m_serveThread = std::thread([this, ended] {
    m_pImpl->m_pServer->listen_after_bind();
    *ended = true;
  });
  // A stop() before the loop runs would be lost and leave the loop running.
  while (!m_pImpl->m_pServer->is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*ended) {
    error = "the listener ended at once";
    return false;
  }
  return true;
}

bool Gateway::run(std::string& error) {
  if (!m_pImpl->setUp(error)) return false;
  m_pImpl->m_pServer->listen_after_bind();
  return true;
}

void Gateway::stop() { m_pImpl->shutDown(); }

uint16_t Gateway::port() const { return m_pImpl->m_iPort; }

size_t Gateway::sessionCount() const {
  std::lock_guard<std::mutex> lock(m_pImpl->m_sessionsLock);
  return m_pImpl->m_sessions.size();
}

}  // namespace kx::web
