// What a route works with, and the one way every route serves its type:
// read the request record, call the operation, send the reply record.
#pragma once

#include <type_traits>

#include "db/query_context.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "dispatch/dispatcher.h"
#include "proto/catalogue.h"
#include "proto/record_codec.h"

namespace kx::dispatch {

// Everything one dispatch works with.
struct Context {
  int32_t type;
  const CCmdKorvexRequest& request;
  const zelk::Handle_T<CCommandSocket>& connection;
  Korvex_Session& session;
  const DispatchServices& services;
  Korvex_QueryFromDB& stats;
  OfficialDB& office;
  QueryContext query;
  zelk::String error = L"0";
  // Cleared for a request that gets neither a reply nor the end line.
  bool endLine = true;
};

// The connection's peer for log lines ("?" without a connection).
zelk::String peerOf(const Context& ctx);

// A frame the server sends may announce at most 64 MiB.
inline constexpr size_t kMaxReplyFrame = 64u * 1024 * 1024;
inline const wchar_t* const kNotLoggedIn = L"请先登录";
inline const wchar_t* const kMalformed = L"请求数据格式错误";
inline const wchar_t* const kTooLarge = L"返回数据过大";

// Queues the reply record in a reply envelope of the request's type. A record
// too large for one frame goes out as constructed, with only its error text.
template <class Rep>
void sendReply(Context& ctx, Rep& reply) {
  auto envelope = zelk::SharedPtr<CCmdKorvexReply>(new CCmdKorvexReply());
  envelope->m_type = ctx.type;
  // length field: command id, client address, empty account name, m_type, record
  const size_t frame = 2 + 16 + 4 + 4 + packedSize(reply);
  if (frame > kMaxReplyFrame) {
    zelk::Log::warning(L"reply of type %d is too large (%d bytes): sent without its lists", ctx.type,
                       static_cast<long long>(frame));
    reply = Rep{};
    if constexpr (HasError<Rep>::value) reply.m_Error = kTooLarge;
    zelk::serverMetrics().outputLimitCuts.labels({"reply_size"}).inc();
  }
  packRecord(reply, envelope->m_payload);
  if (ctx.services.sendReply) ctx.services.sendReply(ctx.connection, envelope);
}

// Answers a request that is not served with the reply record as constructed
// and the error text. A reply without m_Error is sent only when
// answerWithoutError is set (a malformed request of a type that answers).
template <class Rep>
void refuse(Context& ctx, const wchar_t* errorText, bool answerWithoutError) {
  ctx.error = errorText;  // the request's outcome, for the metrics
  if constexpr (HasError<Rep>::value) {
    Rep reply{};
    reply.m_Error = errorText;
    sendReply(ctx, reply);
  } else if constexpr (!std::is_same_v<Rep, NoRecord>) {
    if (answerWithoutError) {
      Rep reply{};
      sendReply(ctx, reply);
    }
  }
}

// How a route treats a request beyond reading it and answering it.
enum RouteFlags : unsigned {
  kPlain = 0,
  // A request whose start date is exactly "-1" is run but gets neither a
  // reply nor the end line.
  kMinusOneUnanswered = 1,
};

// Serves type T: reads its request record, calls op(request, reply, error),
// sends its reply record (with the error text, where the record has one).
template <int T, unsigned Flags = kPlain, class Op>
void serve(Context& ctx, Op&& op) {
  using Req = typename CatalogueEntry<T>::Request;
  using Rep = typename CatalogueEntry<T>::Reply;
  Req request{};
  if constexpr (!std::is_same_v<Req, NoRecord>) {
    PackReader in(ctx.request.m_payload.buffer());
    if (unpackRecord(in, request) == ReadStatus::Malformed) {
      zelk::Log::warning(L"malformed request record of type %d from %s", ctx.type, peerOf(ctx));
      refuse<Rep>(ctx, kMalformed, true);
      return;
    }
  }
  Rep reply{};
  op(request, reply, ctx.error);
  if constexpr ((Flags & kMinusOneUnanswered) != 0) {
    if (request.m_strStartDate == L"-1") ctx.endLine = false;
  }
  if constexpr (!std::is_same_v<Rep, NoRecord>) {
    if (!ctx.endLine) return;
    if constexpr (HasError<Rep>::value) reply.m_Error = ctx.error;
    sendReply(ctx, reply);
  }
}

// The handler of a served type; nullptr for a type that is not served.
using RouteHandler = void (*)(Context&);
RouteHandler routeOf(int32_t type);

}  // namespace kx::dispatch
