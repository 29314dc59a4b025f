// The road of one request envelope: session rules, the request record, the
// operation, the reply record, the reply envelope on the reply sink.
//
// Each served type is one route (dispatch/routes.cpp). Types without a route
// (not in the catalogue, or whose operation is not built yet) only get the
// two time lines.
#include "dispatch/dispatcher.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/route.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

#include <exception>

using zelk::String;

namespace kx::dispatch {

String peerOf(const Context& ctx) { return ctx.connection ? ctx.connection->getPeerName() : String(L"?"); }

namespace {

// A well-formed request of a type with the "-1" rule whose start date is
// "-1": it gets neither a reply nor the end line, whatever happens to it.
bool unansweredByMinusOne(const CCmdKorvexRequest& request) {
  bool unanswered = false;
  withCatalogueEntry(request.m_type, [&](int type, const char*, auto req, auto) {
    using Req = typename decltype(req)::type;
    if constexpr (IsRecord<Req>::value) {
      if ((typeInfo(type)->flags & kMinusOneUnanswered) == 0) return;
      Req record{};
      PackReader in(request.m_payload.buffer());
      unanswered = unpackRecord(in, record) != ReadStatus::Malformed && !answersRequest(type, record);
    }
  });
  return unanswered;
}

// Answers with the type's reply record as constructed and the error text
// (nothing for a type without one), unless the "-1" rule says no reply: a
// client that matches replies by type would take one as the answer to its
// next request.
void answerWithError(Context& ctx, const String& text) {
  if (unansweredByMinusOne(ctx.request)) {
    ctx.endLine = false;
    return;
  }
  withCatalogueEntry(ctx.type, [&](int, const char*, auto, auto rep) {
    refuse<typename decltype(rep)::type>(ctx, text, false);
  });
}

// Refuses a request on a connection that has not logged in.
void refuseNotLoggedIn(Context& ctx) {
  zelk::Log::warning(L"request of type %d refused, not logged in: %s", ctx.type, peerOf(ctx));
  ctx.error = kNotLoggedIn;  // also for the requests that get no reply
  answerWithError(ctx, kNotLoggedIn);
}

// Each request logs the local time twice: the text is made once per second
// (and again when the time zone changes), per thread that dispatches.
const String& timeText(const DispatchServices& services) {
  thread_local int64_t s_second = INT64_MIN;
  thread_local std::string s_zone;
  thread_local String s_text;
  const int64_t now = services.now ? services.now() : zelk::time(nullptr);
  const char* tz = std::getenv("TZ");
  const std::string_view zone = tz ? tz : "";
  if (now != s_second || zone != s_zone) {
    s_text = zelk::Time(now).convertToString();
    s_second = now;
    s_zone = zone;
  }
  return s_text;
}

// What became of a request that ended: what its error text says.
zelk::ServerMetrics::Result resultOf(const Context& ctx, bool routed) {
  using R = zelk::ServerMetrics::Result;
  if (!routed) return R::UnknownType;
  if (ctx.error == L"0") return R::Ok;
  if (ctx.error == kNotLoggedIn) return R::Refused;
  if (ctx.error == kMalformed) return R::Malformed;
  return R::Error;
}

}  // namespace
}  // namespace kx::dispatch

Korvex_Session& SessionOf(Korvex_ClientSocket& connection) {
  if (auto* session = dynamic_cast<Korvex_Session*>(connection.m_state.get())) return *session;
  auto session = std::make_unique<Korvex_Session>();
  Korvex_Session& kept = *session;
  connection.m_state = std::move(session);
  return kept;
}

void DispatchRequest(const DispatchServices& services, const zelk::SharedPtr<CCmdKorvexRequest>& request,
                     const zelk::Handle_T<CCommandSocket>& connection) {
  auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get());
  if (!request || !client) return;
  DispatchRequest(services, *request, connection, SessionOf(*client));
}

void DispatchRequest(const DispatchServices& services, const CCmdKorvexRequest& request,
                     const zelk::Handle_T<CCommandSocket>& connection, Korvex_Session& session) {
  using namespace kx::dispatch;
  const auto started = std::chrono::steady_clock::now();
  zelk::Log::warning(L"开始查询：%s", timeText(services));
  Context ctx{request.m_type, request, connection, session, services, services.stats, services.office,
              kx::QueryContext{session.m_iProductType}};
  const RouteHandler& handle = routeOf(ctx.type);
  if (handle) {
    services.stats.setRequestType(ctx.type);
    services.office.setRequestType(ctx.type);
    if (const wchar_t* line = kx::startLine(ctx.type)) zelk::Log::message(L"%s", line);
    // Only a login answered with success logs the connection in: one that
    // fails for any reason (a malformed record included) leaves it logged out.
    if (ctx.type == 13) ctx.session.m_bLoggedIn = false;
    try {
      if (!ctx.session.m_bLoggedIn && kx::typeInfo(ctx.type)->needsLogin())
        refuseNotLoggedIn(ctx);
      else
        handle(ctx);
    } catch (const std::exception& e) {
      // One request's failure (memory included) is that request's alone:
      // it is answered with the failure, and the server goes on.
      zelk::Log::error(L"request of type %d from %s failed: %s", ctx.type, peerOf(ctx),
                       zelk::StringHelper::utf8ToWide(e.what()));
      ctx.error = kRequestFailed;
      if (!ctx.replied) answerWithError(ctx, kRequestFailed);
    }
  }
  if (ctx.endLine) zelk::Log::warning(L"结束查询：%s \n", timeText(services));
  zelk::ServerMetrics& metrics = zelk::serverMetrics();
  const int32_t type = handle ? ctx.type : -1;
  metrics.requestCount(type, resultOf(ctx, handle != nullptr)).inc();
  metrics.requestTime(type).observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void AnswerWithError(const DispatchServices& services, const CCmdKorvexRequest& request,
                     const zelk::Handle_T<CCommandSocket>& connection, const String& text) {
  using namespace kx::dispatch;
  Korvex_Session none;
  Context ctx{request.m_type, request, connection, none, services, services.stats, services.office, kx::QueryContext{}};
  answerWithError(ctx, text);
}

namespace {
thread_local std::shared_ptr<void> t_sentRecord;
}  // namespace

void KeepUntilSent(std::shared_ptr<void> record) { t_sentRecord = std::move(record); }

void ReleaseSentRecords() { t_sentRecord.reset(); }
