// The road of one request envelope: session rules, the request record, the
// operation, the reply record, the reply envelope on the reply sink.
//
// Each served type is one route (dispatch/routes.cpp). Types without a route
// (not in the catalogue, or whose operation is not built yet) only get the
// two time lines.
#include "dispatch/dispatcher.h"

#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/route.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

using zelk::String;

namespace kx::dispatch {

String peerOf(const Context& ctx) { return ctx.connection ? ctx.connection->getPeerName() : String(L"?"); }

namespace {

// Refuses a request on a connection that has not logged in.
void refuseNotLoggedIn(Context& ctx) {
  zelk::Log::warning(L"request of type %d refused, not logged in: %s", ctx.type, peerOf(ctx));
  withCatalogueEntry(ctx.type, [&](int, const char*, auto, auto rep) {
    using Rep = typename decltype(rep)::type;
    refuse<Rep>(ctx, kNotLoggedIn, false);
  });
}

String timeText(const DispatchServices& services) {
  return zelk::Time(services.now ? services.now() : zelk::time(nullptr)).convertToString();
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
  zelk::Log::warning(L"开始查询：%s", timeText(services));
  Context ctx{request.m_type, request, connection, session, services, services.stats, services.office,
              kx::QueryContext{session.m_iProductType}};
  if (RouteHandler handle = routeOf(ctx.type)) {
    services.stats.setRequestType(ctx.type);
    services.office.setRequestType(ctx.type);
    if (const wchar_t* line = kx::startLine(ctx.type)) zelk::Log::message(L"%s", line);
    if (!ctx.session.m_bLoggedIn && ctx.type != 13 && ctx.type != 14)
      refuseNotLoggedIn(ctx);
    else
      handle(ctx);
  }
  if (ctx.endLine) zelk::Log::warning(L"结束查询：%s \n", timeText(services));
}
