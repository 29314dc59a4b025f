/*
 * Builds the console's JSON answers and decides whether a state-changing request may go on. The
 * check looks at the method, then the media type, then the origin, and the first failure returns a
 * finished error answer; an empty optional means go on.
 */
#include "tools/web/origin_check.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "tools/web/web_log.h"

namespace kx::web {

namespace http = boost::beast::http;

HttpReply jsonReply(unsigned status, const std::string& body) {
  HttpReply r;
  r.m_iStatus = status;
  r.m_strContentType = "application/json; charset=utf-8";
  r.m_strBody = body;
  return r;
}

HttpReply errorReply(unsigned status, const std::string& code, const std::string& text) {
  // With the replace handler, invalid UTF-8 in the text becomes a replacement character; the
  // default handler would throw.
  return jsonReply(status, nlohmann::json{{"error", text}, {"code", code}}.dump(-1, ' ', false,
                                                                              nlohmann::json::error_handler_t::replace));
}

std::string ownOrigin(const HttpRequest& request, bool secure, const std::string& publicOrigin) {
  if (!publicOrigin.empty()) return publicOrigin;
  return std::string(secure ? "https://" : "http://") + std::string(request[http::field::host]);
}

std::optional<HttpReply> refusedAsForeign(const HttpRequest& request, const RequestInfo& info, bool secure,
                                          const std::string& publicOrigin) {
  if (request.method() == http::verb::get || request.method() == http::verb::head) return std::nullopt;
  std::string type(request[http::field::content_type]);
  // Parameters are cut off, so "Application/JSON ; charset=utf-8" ends up as "application/json".
  // Without a semicolon find gives npos and the whole value is kept.
  std::string media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  if (media != "application/json") return errorReply(415, "content-type", "requests must be sent as application/json");
  const std::string origin(request[http::field::origin]);
  // The comparison is exact, including scheme and port. A request without an Origin header is
  // refused too.
  if (origin.empty() || origin != ownOrigin(request, secure, publicOrigin)) {
    logWarning(L"korvex-web: refused %s %s from %s: origin '%s' is not the console's",
               std::string(request.method_string()), std::string(request.target()), info.m_strPeerAddress, origin);
    return errorReply(403, "origin", "the request does not come from the console's own page");
  }
  return std::nullopt;
}

}  // namespace kx::web
