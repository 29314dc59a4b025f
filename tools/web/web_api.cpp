/*
 * Answers the console's JSON calls: login, logout, session information, catalogue, cancel and
 * query. login checks the body and the two throttles at once and leaves the talk with the server
 * to logInNow, run later through m_deferred, which stores a connected Session under a new token
 * and hands that out as a cookie. The other session calls find their Session by that cookie. query
 * turns JSON into the record of the named type, sends it over the session's connection under its
 * lock, and writes the reply as JSON in one piece or as a stream.
 */
#include "tools/web/web_api.h"

#include <algorithm>
#include <cmath>

#include "tools/web/catalogue_json.h"
#include "tools/web/origin_check.h"
#include "tools/web/reply_json.h"
#include "tools/web/session_call.h"
#include "tools/web/web_log.h"

namespace kx::web {

namespace {

using Json = nlohmann::json;

// Empties the record's lists, keeping its scalars, when its longest list is
// longer than maxRows; returns that length then, else 0.
template <class R>
size_t omitListsPast(R& record, size_t maxRows) {
  // The first pass finds the longest list, the second empties them all. With maxRows 100, lists of
  // 120 and 80 rows give 120 and both end up empty.
  size_t rows = 0;
  if constexpr (IsRecord<R>::value) {
    R::visitFields(record, [&](const char*, auto& field) {
      if constexpr (kx::detail::IsList<std::remove_cvref_t<decltype(field)>>::value) rows = std::max(rows, field.size());
    });
    if (rows <= maxRows) return 0;
    R::visitFields(record, [](const char*, auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (kx::detail::IsList<F>::value) F().swap(field);
    });
  }
  return rows;
}
namespace http = boost::beast::http;

// Replies of this many wire bytes and more stream to the browser.
constexpr size_t kStreamFrom = 64 * 1024;

// Bytes that are not valid UTF-8 become U+FFFD; the library's default would throw.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The optional "productType" of a body: false, with the refusal, when it is
// there and not a 32-bit integer.
bool readProductType(const Json& body, std::optional<int32_t>& out, HttpReply& refusal) {
  auto it = body.find("productType");
  if (it == body.end()) return true;
  // A parsed integer is held as unsigned unless negative, so each form is compared within its own
  // range: 4294967296 is refused by the first test, -5 passes the second. Reading a huge unsigned
  // value as int64_t first could turn it negative.
  if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT32_MAX) ||
      (!it->is_number_unsigned() && (it->get<int64_t>() < INT32_MIN || it->get<int64_t>() > INT32_MAX))) {
    refusal = errorReply(400, "bad-request", "\"productType\" is a 32-bit integer");
    return false;
  }
  out = static_cast<int32_t>(it->get<int64_t>());
  return true;
}

// canEdit informs the page; query makes the same comparison itself before it sends a request that
// writes.
Json sessionJson(const Session& s, int editAuthority) {
  return Json{{"account", s.m_strAccount},
              {"realName", s.m_strRealName},
              {"authority", s.m_strAuthority},
              {"productType", s.m_iProductType.load()},
              {"canEdit", s.m_iAuthority >= editAuthority},
              {"editAuthority", editAuthority}};
}

zelk::FailureThrottle::Policy throttlePolicy(const WebSettings& s) {
  return {.freeFailures = s.m_iLoginFailures, .window = s.m_loginWindow, .maxWait = s.m_loginWindow};
}

}  // namespace

HttpReply noSessionReply() { return errorReply(401, "no-session", "请先登录 (log in first)"); }

int authorityLevel(const std::string& authority) {
  long long v = zelk::decimalRead(zelk::convertToString(authority));
  // Clamped before the cast: a level read as 3000000000 becomes 2147483647 instead of wrapping
  // negative.
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string cookieValue(const HttpRequest& request, const std::string& name) {
  const std::string_view header = request[http::field::cookie];
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view part = header.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    // For the name "sid", the header "a=1; sid=x7" gives "x7". Testing for the '=' keeps "sid2=x7"
    // from matching, and the first match wins.
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

WebApi::WebApi(const WebSettings& settings, SessionStore& sessions, WebMetrics& metrics, bool secure)
    : m_settings(settings),
      m_sessions(sessions),
      m_metrics(metrics),
      m_bSecure(secure),
      m_strCatalogue(dump(catalogueJson())),
      m_accountThrottle(throttlePolicy(settings)),
      m_addressThrottle(throttlePolicy(settings)),
      m_servers(serverList(settings)) {}

std::string WebApi::cookie(const std::string& token, bool clear) const {
  std::string c = std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  // Max-Age=0 makes the browser drop the cookie; it applies because name and Path match those it
  // was set with.
  if (clear) c += "; Max-Age=0";
  // Under HTTPS, also when a proxy in front ends it.
  if (m_bSecure || m_settings.m_strPublicOrigin.rfind("https://", 0) == 0) c += "; Secure";
  return c;
}

HttpReply WebApi::login(const HttpRequest& request, const RequestInfo& info) {
  Json body = Json::parse(request.body(), nullptr, false);
  // The shape of the body is checked here so that logInNow can index it without looking again.
  if (!body.is_object() || !body.contains("account") || !body["account"].is_string() || !body.contains("password") ||
      !body["password"].is_string())
    return errorReply(400, "bad-request", "login needs \"account\" and \"password\" as texts");
  const std::string account = body["account"].get<std::string>();
  const auto byAccount = m_accountThrottle.waitFor(account);
  const auto byAddress = m_addressThrottle.waitFor(info.m_strPeerAddress);
  const auto wait = std::max(byAccount, byAddress);
  if (wait > Clock::duration::zero()) {
    // Rounded up, so 1.2 seconds are told as 2 and a browser that obeys does not come back too
    // early.
    const long long seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    m_metrics.login("throttled");
    m_metrics.throttled(byAccount >= byAddress ? "account" : "address");
    HttpReply r = errorReply(429, "throttled",
                             "登录失败次数过多，请 " + std::to_string(seconds) + " 秒后再试 (too many failed logins)");
    r.header("Retry-After", std::to_string(seconds));
    return r;
  }
  HttpReply deferred;
  // The parts needed later are copied, since the request may be gone when this runs. The WebApi
  // itself is held as a bare pointer, so it must outlive the deferred work.
  deferred.m_deferred = [this, text = request.body(), old = cookieValue(request, kCookieName), info]() {
    return logInNow(text, old, info);
  };
  return deferred;
}

HttpReply WebApi::logInNow(const std::string& text, const std::string& oldToken, const RequestInfo& info) {
  Json body = Json::parse(text, nullptr, false);
  HttpReply refusal;
  std::optional<int32_t> asked;
  if (!readProductType(body, asked, refusal)) return refusal;
  const int32_t productType = asked.value_or(0);
  auto session = std::make_shared<Session>();
  session->m_strAccount = body["account"].get<std::string>();
  session->m_strAddress = info.m_strPeerAddress;
  KX_Login_Request request;
  request.m_strAccount = zelk::convertToString(session->m_strAccount);
  request.m_strPassword = zelk::convertToString(body["password"].get_ref<const std::string&>());
  std::string& bodyPassword = body["password"].get_ref<std::string&>();
  std::fill(bodyPassword.begin(), bodyPassword.end(), '\0');
  KX_Login_Reply reply;
  // The first server that answers, from one further along the list than the
  // last login; with several, a dead one may cost at most 5 s of the wait.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_settings.m_queryTimeout);
  // A query time-out of 30 s becomes 5 s for connecting when there are several servers; one of 3 s
  // stays 3 s.
  const auto connectWait = m_servers.size() > 1 ? std::min(wait, std::chrono::milliseconds(5000)) : wait;
  std::string failure;
  bool answered = false;
  for (const size_t index : m_servers.nextOrder()) {
    const ServerAddress& server = m_servers.at(index);
    try {
      session->m_client.connect(server.m_strHost, server.m_iPort, connectWait);
      session->m_client.setTimeout(wait);
      reply = session->m_client.call<KX_Login_Reply>(13, request);
      // A refused login counts as an answer too: the refusal stands, and no other server is asked.
      m_servers.answered(index);
      answered = true;
      break;
    } catch (const TransportError& e) {
      session->m_client.close();
      m_servers.failed(index);
      failure += (failure.empty() ? "" : "; ") + server.text() + ": " + e.what();
      if (m_servers.size() > 1)
        logWarning(L"korvex-web: server %s skipped at a login: %s", server.text(), std::string(e.what()));
    }
  }
  // Reached when no server answered; the throttles are not told, so an outage does not count as
  // failed logins.
  if (!answered) {
    std::fill(request.m_strPassword.begin(), request.m_strPassword.end(), L'\0');
    m_metrics.login("unreachable");
    logError(L"korvex-web: no login for %s: the server cannot be reached: %s", session->m_strAccount, failure);
    return errorReply(502, "server-unreachable", std::string("无法连接查询服务器 (server unreachable): ") + failure);
  }
  std::fill(request.m_strPassword.begin(), request.m_strPassword.end(), L'\0');
  if (!reply.m_bSuccess) {
    m_metrics.login("refused");
    const int byAccount = m_accountThrottle.failed(session->m_strAccount);
    const int byAddress = m_addressThrottle.failed(info.m_strPeerAddress);
    logWarning(L"korvex-web: login of %s from %s refused", session->m_strAccount, info.m_strPeerAddress);
    // Equality, not >=, so the warning is logged at the failure that reaches the limit and not
    // again at each one after it.
    if (byAccount == m_settings.m_iLoginFailures)
      logWarning(L"korvex-web: logins of account %s are throttled: %d failed logins in a row", session->m_strAccount,
                 byAccount);
    if (byAddress == m_settings.m_iLoginFailures)
      logWarning(L"korvex-web: logins from %s are throttled: %d failed logins in a row", info.m_strPeerAddress,
                 byAddress);
    return errorReply(401, "login-refused", zelk::toUtf8(reply.m_Error));
  }
  m_accountThrottle.succeeded(session->m_strAccount);
  m_addressThrottle.succeeded(info.m_strPeerAddress);
  session->m_strRealName = zelk::toUtf8(reply.m_strRealName);
  session->m_strAuthority = zelk::toUtf8(reply.m_strAuthority);
  session->m_iAuthority = authorityLevel(session->m_strAuthority);
  try {
    // 0 is what a new session starts with, so nothing is sent for it. When the send fails, the
    // session has not been stored yet and goes when this returns.
    if (productType != 0) session->m_client.send(1, KX_SendProductType{productType});
  } catch (const TransportError& e) {
    return errorReply(502, "connection-lost", std::string("与服务器的连接已断开，请重新登录 (connection lost): ") + e.what());
  }
  session->m_iProductType = productType;
  // Ended before the new one is added, so that it does not take up a place under the caps. This
  // waits until a request running on it is over.
  if (!oldToken.empty()) m_sessions.end(oldToken, "logged in again");
  const std::string token = SessionStore::newToken();
  if (!m_sessions.add(token, session)) {
    m_metrics.login("capped");
    session->m_client.close();
    logWarning(L"korvex-web: login of %s from %s refused: its sessions are all busy at the cap", session->m_strAccount,
               info.m_strPeerAddress);
    return errorReply(429, "too-many-sessions", "会话过多，请稍后再试 (too many sessions)");
  }
  m_metrics.login("accepted");
  logMessage(L"korvex-web: %s logged in from %s", session->m_strAccount, info.m_strPeerAddress);
  HttpReply r = jsonReply(200, dump(sessionJson(*session, m_settings.m_iEditAuthority)));
  r.header("Set-Cookie", cookie(token, false));
  return r;
}

HttpReply WebApi::logout(const HttpRequest& request) {
  const std::string token = cookieValue(request, kCookieName);
  if (!token.empty()) m_sessions.end(token, "logged out");
  HttpReply r = jsonReply(200, R"({"loggedOut":true})");
  r.header("Set-Cookie", cookie("", true));
  return r;
}

HttpReply WebApi::sessionInfo(const HttpRequest& request) {
  // find() counts as use, so asking for this restarts the idle time.
  std::shared_ptr<Session> s = m_sessions.find(cookieValue(request, kCookieName));
  if (!s) return noSessionReply();
  return jsonReply(200, dump(sessionJson(*s, m_settings.m_iEditAuthority)));
}

HttpReply WebApi::catalogue() const { return jsonReply(200, m_strCatalogue); }

HttpReply WebApi::cancel(const HttpRequest& req) {
  std::shared_ptr<Session> session = m_sessions.find(cookieValue(req, kCookieName));
  if (!session) return noSessionReply();
  // Does not take the session's m_lock: the running query holds it until its call is over. The
  // waiting thread sees the mark at its next look, up to about 100 ms later, and sends the cancel
  // itself.
  const bool asked = askCancel(*session);
  if (asked) logMessage(L"korvex-web: %s cancels its running request", session->m_strAccount);
  return jsonReply(200, asked ? R"({"cancelling":true})" : R"({"cancelling":false})");
}

HttpReply WebApi::query(const HttpRequest& req, const std::string& name) {
  const std::string token = cookieValue(req, kCookieName);
  std::shared_ptr<Session> session = m_sessions.find(token);
  if (!session) return noSessionReply();
  const int type = typeByName(name.c_str());
  if (type < 0) return errorReply(404, "unknown-type", "no request type is named " + name);
  const TypeInfo& info = *typeInfo(type);
  if (info.setsSessionState())
    return errorReply(400, "bad-request", "type " + name + " belongs to the session: use /api/login or productType");
  if (info.extension()) return errorReply(400, "bad-request", "type " + name + " is sent by the console itself");
  if (info.writes() && session->m_iAuthority < m_settings.m_iEditAuthority) {
    logWarning(L"korvex-web: %s (authority %s) may not send %s", session->m_strAccount, session->m_strAuthority, name);
    return errorReply(403, "authority",
                      "权限不足：此操作需要权限 " + std::to_string(m_settings.m_iEditAuthority) + " 以上 (insufficient authority)");
  }
  // No body stands for {}. A text that does not parse gives a discarded value, which fails the
  // object test below.
  Json body = req.body().empty() ? Json::object() : Json::parse(req.body(), nullptr, false);
  if (!body.is_object()) return errorReply(400, "bad-request", "the body is not a JSON object");
  HttpReply refusal;
  std::optional<int32_t> productType;
  if (!readProductType(body, productType, refusal)) return refusal;
  HttpReply answer;
  // Runs with the request and reply types of this entry. A return in it leaves just the lambda, so
  // each path sets answer for the return at the end.
  withCatalogueEntry(type, [&](int t, const char* cli, auto request, auto reply) {
    using Req = typename decltype(request)::type;
    using Rep = typename decltype(reply)::type;
    Req record{};
    if constexpr (IsRecord<Req>::value) {
      try {
        if (body.contains("request")) fromJson(body["request"], record);
      } catch (const std::invalid_argument& e) {
        answer = errorReply(400, "bad-request", e.what());
        return;
      }
    } else if (body.contains("request") && !body["request"].empty()) {
      answer = errorReply(400, "bad-request", std::string("type ") + cli + " takes no request fields");
      return;
    }
    // Shared, as a streamed answer reads the record after query has returned.
    std::shared_ptr<Rep> replied;
    bool lost = false;
    const bool expectReply = answersRequest(t, record);
    {
      std::lock_guard<std::mutex> lock(session->m_lock);
      Busy busy(*session);
      // Asked once the lock is held: the session may have ended while this request waited for it.
      if (!session->usable()) {
        answer = noSessionReply();
        return;
      }
      try {
        // Switched under the same lock as the request, so no other request's product type comes
        // between. The stored value changes only after the send has not thrown.
        if (productType && *productType != session->m_iProductType) {
          session->m_client.send(1, KX_SendProductType{*productType});
          session->m_iProductType = *productType;
        }
        auto got = cancellableCall<Rep>(*session, t, record, expectReply && IsRecord<Rep>::value);
        if constexpr (IsRecord<Rep>::value) {
          if (got) replied = std::make_shared<Rep>(std::move(*got));
        }
      } catch (const TransportError& e) {
        // A reply may still be on its way: the connection cannot be trusted
        // to pair requests and replies any more.
        session->m_client.close();
        logError(L"korvex-web: connection of %s lost on %s: %s", session->m_strAccount, std::string(cli),
                 std::string(e.what()));
        const bool timedOut = e.kind() == TransportError::Kind::Timeout;
        answer = errorReply(timedOut ? 504 : 502, "connection-lost",
                            std::string(timedOut ? "服务器没有及时回复，连接已关闭，请重新登录 (no reply in time)"
                                                 : "与服务器的连接已断开，请重新登录 (connection lost)") +
                                ": " + e.what());
        answer.header("Set-Cookie", cookie("", true));
        lost = true;
      }
    }
    // end() takes the session's m_lock through close(), and that mutex is not recursive, so this
    // runs after the block above has released it.
    if (lost) {
      m_sessions.end(token, "connection lost");
      return;
    }
    // Comes after Busy is gone, so the idle time starts from the end of a long query, not from
    // find().
    m_sessions.touch(session);
    // "maxRows": a reply with more rows comes with its scalars alone and
    // "listsOmitted" (the page then reads the rows in parts).
    size_t omitted = 0;
    // With maxRows 5000 and a list of 12000 rows, omitted is 12000 and the lists are emptied. The
    // size is measured afterwards, so it counts what is left. A negative or fractional maxRows is
    // ignored.
    if (auto max = body.find("maxRows"); replied && max != body.end() && max->is_number_unsigned())
      omitted = omitListsPast(*replied, max->get<size_t>());
    // A small answer goes out in one piece; a large one streams from the
    // record, so the text is never held whole beside it.
    size_t wireSize = 0;
    if constexpr (IsRecord<Rep>::value) {
      if (replied) wireSize = packedSize(*replied);
    }
    answer.m_strContentType = "application/json; charset=utf-8";
    // The size is that of the packed record, not of its JSON, and is 0 when there was no reply,
    // which goes out in one piece with a null record.
    if (wireSize < kStreamFrom) {
      JsonOut out([&answer](const char* d, size_t n) {
        answer.m_strBody.append(d, n);
        return true;
      });
      writeReplyJson<Rep>(t, cli, replied.get(), out, omitted);
      return;
    }
    // Holds its own copies: replied keeps the record alive and typeName the name. The result of
    // write is handed back to JsonOut.
    answer.m_stream = [t, typeName = std::string(cli), replied, omitted](const PieceWriter& write) {
      JsonOut out([&write](const char* d, size_t n) { return write(d, n); });
      writeReplyJson<Rep>(t, typeName.c_str(), replied.get(), out, omitted);
    };
  });
  return answer;
}

}  // namespace kx::web
