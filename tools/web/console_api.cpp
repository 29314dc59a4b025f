// The console's own calls beside the forwarded queries: the saved views of
// the account (tools/web/saved_views.h) and the latest day with data
// (tools/web/latest_data.h).
//
//   GET  /api/views                        the account's views {"views":[{"id","name","address"}]}
//   POST /api/views {"name","address"}     saves one; 409 when the name is taken
//   POST /api/views/<id>/rename {"name"}   renames one of the account's views
//   POST /api/views/<id>/delete            deletes one of the account's views
//   GET  /api/latest-data                  {"day":"YYYY-MM-DD"|null,"month":"YYYY-MM"|null,"today"}
#include <charconv>

#include "tools/web/origin_check.h"
#include "tools/web/web_api.h"
#include "tools/web/web_log.h"

namespace kx::web {

namespace {

using Json = nlohmann::json;

// Maps the result of a change to the views onto an HTTP reply. The JSON in done is sent for kDone
// only, so callers may build it before they know the outcome.
HttpReply outcomeReply(SavedViews::Outcome outcome, SavedViews& views, Json done) {
  switch (outcome) {
    case SavedViews::Outcome::kDone: return jsonReply(200, done.dump());
    case SavedViews::Outcome::kDuplicate:
      return errorReply(409, "duplicate", "已有同名的视图，请换一个名称 (a view of this name exists)");
    case SavedViews::Outcome::kNotFound: return errorReply(404, "not-found", "没有这个视图 (no such view)");
    case SavedViews::Outcome::kBadName:
      return errorReply(400, "bad-name", "视图名称须为 1 到 60 个字符 (a name of 1 to 60 characters)");
    case SavedViews::Outcome::kBadAddress:
      return errorReply(400, "bad-address", "视图地址须为控制台的页面地址 (not an address of the console)");
    // Leaves the switch for the shared ending below, where the store's own error text goes to the
    // log and the client gets a general message.
    case SavedViews::Outcome::kFailed: break;
  }
  logError(L"korvex-web: the saved views cannot be written: %s", views.lastError());
  return errorReply(500, "views-failed", "视图无法保存 (the saved views cannot be written)");
}

// A missing key and a value of another type both give "", since get<std::string>() would throw on
// a number or an object.
std::string textOf(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool WebApi::openViews(std::string& error) {
  // Without a configured file the start still succeeds and the store stays closed; savedViews()
  // then answers 503.
  if (m_settings.m_strViewsFile.empty()) return true;
  return m_views.open(m_settings.m_strViewsFile, error);
}

// Serves the calls below /api/views; rest is what follows that path, empty for the list and for
// saving. The session is checked first, because the account that every store call works on comes
// from it and not from the request.
HttpReply WebApi::savedViews(const HttpRequest& req, const std::string& rest, bool post) {
  std::shared_ptr<Session> session = m_sessions.find(cookieValue(req, kCookieName));
  if (!session) return noSessionReply();
  if (!m_views.isOpen()) return errorReply(503, "views-off", "视图保存未启用 (saved views are off)");
  const std::string& account = session->m_strAccount;
  if (rest.empty() && !post) {
    Json list = Json::array();
    for (const SavedView& v : m_views.list(account))
      list.push_back(Json{{"id", v.m_iId}, {"name", v.m_strName}, {"address", v.m_strAddress}});
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default dump() would throw,
    // and one bad name would cost the account its whole list.
    return jsonReply(200, Json{{"views", list}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (!post) return errorReply(405, "method", "saved views are changed with POST");
  // Parsing without exceptions yields a discarded value for broken JSON, which the object test
  // then refuses. An empty body counts as {}, so a delete needs none.
  Json body = req.body().empty() ? Json::object() : Json::parse(req.body(), nullptr, false);
  if (!body.is_object()) return errorReply(400, "bad-request", "the body is not a JSON object");
  if (rest.empty()) {
    int64_t id = 0;
    // add() is a statement of its own because id must be filled in before the reply's JSON is
    // built from it.
    const auto outcome = m_views.add(account, textOf(body, "name"), textOf(body, "address"), id);
    return outcomeReply(outcome, m_views, Json{{"id", id}});
  }
  // "/<id>/rename" or "/<id>/delete"
  int64_t id = 0;
  // For "/12/rename" the second slash is at 3, so idText is "12" and what is "rename". For "/12"
  // there is no second slash: what stays empty and the call ends in the last 404.
  const size_t slash = rest.find('/', 1);
  const std::string idText = rest.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
  // from_chars stops at the first character that is no digit, so the end pointer is compared too:
  // "12x" is refused and not read as 12. A number too large for int64_t sets ec.
  auto parsed = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (idText.empty() || parsed.ec != std::errc() || parsed.ptr != idText.data() + idText.size())
    return errorReply(404, "not-found", "没有这个视图 (no such view)");
  if (what == "rename") return outcomeReply(m_views.rename(account, id, textOf(body, "name")), m_views, Json{{"id", id}});
  if (what == "delete") return outcomeReply(m_views.remove(account, id), m_views, Json{{"id", id}});
  return errorReply(404, "not-found", "no such call on a saved view: " + what);
}

HttpReply WebApi::latestData(const HttpRequest& req) {
  const std::string token = cookieValue(req, kCookieName);
  std::shared_ptr<Session> session = m_sessions.find(token);
  if (!session) return noSessionReply();
  const std::string today = localToday();
  std::string day;
  try {
    // The guard lives as long as the try block, so it is gone before the handler closes the client
    // and before touch() runs.
    Busy busy(*session);
    day = m_latest.latestDay(*session, today);
  } catch (const TransportError& e) {
    // The session cannot go on without its connection, so it is ended and the reply replaces its
    // cookie. The local shared_ptr keeps the object valid for the log line after that.
    session->m_client.close();
    m_sessions.end(token, "connection lost");
    logError(L"korvex-web: connection of %s lost while learning the latest data: %s", session->m_strAccount,
             std::string(e.what()));
    HttpReply r = errorReply(502, "connection-lost", std::string("与服务器的连接已断开，请重新登录 (connection lost): ") + e.what());
    r.header("Set-Cookie", cookie("", true));
    return r;
  }
  m_sessions.touch(session);  // idle from the end of the answer, as a query
  // An empty day means that no data was found and makes both values null; otherwise the month is
  // the first seven characters, "2016-08" for "2016-08-15".
  Json j{{"today", today}, {"day", day.empty() ? Json(nullptr) : Json(day)},
         {"month", day.empty() ? Json(nullptr) : Json(day.substr(0, 7))}};
  return jsonReply(200, j.dump());
}

}  // namespace kx::web
