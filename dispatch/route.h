// What a route works with, and the one way every route serves its type:
// read the request record, call the operation, send the reply record.
#pragma once

#include <algorithm>
#include <functional>
#include <type_traits>

#include "datafiles/data_files.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "db/reply_budget.h"

#include "db/query_context.h"
#include "framework/frame_codec.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "dispatch/dispatcher.h"
#include "proto/catalogue.h"
#include "proto/packed_lists.h"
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
  // Set once a reply went to the reply sink.
  bool replied = false;
  // The frame length of that reply.
  size_t replyFrame = 0;
};

// The connection's peer for log lines ("?" without a connection).
zelk::String peerOf(const Context& ctx);

inline const wchar_t* const kNotLoggedIn = L"请先登录";
inline const wchar_t* const kMalformed = L"请求数据格式错误";
inline const wchar_t* const kTooLarge = L"返回数据过大";

// Watches the rows an operation reads for its reply: their values are
// packed as they come, and once the lists could no longer fit in one frame
// they are freed and later rows only counted, while the operation still
// computes its totals to the end.
template <class Rep>
class ReplyKeeper final : public ReplyBudget {
 public:
  ReplyKeeper(Rep& reply, size_t maxFrame) : m_reply(reply), m_maxFrame(maxFrame) {}
  void rowRead() override {
    m_lists.take(m_reply);
    if (!m_lists.dropped() && CCmdKorvexReply::frameLength(m_lists.takenBytes()) > m_maxFrame) m_lists.drop(m_reply);
  }
  PackedLists<Rep>& lists() { return m_lists; }

 private:
  Rep& m_reply;
  const size_t m_maxFrame;
  PackedLists<Rep> m_lists;
};

// Gives both database connections the budget while it lives.
class BudgetScope {
 public:
  BudgetScope(Context& ctx, ReplyBudget* budget) : m_ctx(ctx) {
    m_ctx.stats.setReplyBudget(budget);
    m_ctx.office.setReplyBudget(budget);
  }
  ~BudgetScope() {
    m_ctx.stats.setReplyBudget(nullptr);
    m_ctx.office.setReplyBudget(nullptr);
  }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Context& m_ctx;
};

// Queues the reply record, its lists partly packed already, in a reply
// envelope of the request's type. A record too large for one frame (or
// whose lists were dropped while its rows were read) goes out with its
// scalars (totals and counts) and without its lists, its error text saying
// how many rows there were; the text of a failed operation stays, as its
// rows were not all counted.
template <class Rep>
void sendReply(Context& ctx, Rep& reply, PackedLists<Rep>& lists) {
  auto envelope = zelk::SharedPtr<CCmdKorvexReply>::make();
  envelope->m_type = ctx.type;
  if (lists.dropped() || CCmdKorvexReply::frameLength(lists.packedSize(reply)) > ctx.services.maxReplyFrame) {
    if (!lists.dropped()) lists.drop(reply);
    const size_t rows = lists.rows(reply);
    zelk::Log::warning(L"reply of type %d is too large (%d rows, %d bytes): sent without its lists", ctx.type,
                       static_cast<long long>(rows),
                       static_cast<long long>(CCmdKorvexReply::frameLength(lists.packedSize(reply) + lists.takenBytes())));
    if constexpr (HasError<Rep>::value) {
      if (reply.m_Error.empty() || reply.m_Error == L"0")
        reply.m_Error = zelk::wformat(L"%s：共%d行，超过一次能返回的大小，请缩小查询范围", kTooLarge,
                                      static_cast<long long>(rows));
    }
    zelk::serverMetrics().outputLimitCuts.labels({"reply_size"}).inc();
  }
  lists.pack(reply, envelope->m_payload);  // room made for the whole payload at once
  ctx.replied = true;
  ctx.replyFrame = CCmdKorvexReply::frameLength(envelope->m_payload.size());
  if (ctx.services.sendReply) ctx.services.sendReply(ctx.connection, envelope);
}

template <class Rep>
void sendReply(Context& ctx, Rep& reply) {
  PackedLists<Rep> lists;
  sendReply(ctx, reply, lists);
}

// Answers a request that is not served with the reply record as constructed
// and the error text. A reply without m_Error is sent only when
// answerWithoutError is set (a malformed request of a type that answers).
template <class Rep>
void refuse(Context& ctx, const zelk::String& errorText, bool answerWithoutError) {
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

// Serves type T: reads its request record, calls op(request, reply, error),
// sends its reply record (with the error text, where the record has one).
template <int T, class Op>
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
  auto noteMinusOne = [&] {
    if constexpr ((CatalogueEntry<T>::kFlags & kMinusOneUnanswered) != 0) {
      if (!CatalogueEntry<T>::info().answers(request.m_strStartDate)) ctx.endLine = false;
    }
  };
  Rep reply{};
  if constexpr (std::is_same_v<Rep, NoRecord>) {
    op(request, reply, ctx.error);
    noteMinusOne();
  } else {
    // The rows the operation reads are packed as they come (see ReplyKeeper).
    ReplyKeeper<Rep> keeper(reply, ctx.services.maxReplyFrame);
    {
      BudgetScope scope(ctx, keeper.lists().hasLists() ? &keeper : nullptr);
      op(request, reply, ctx.error);
    }
    noteMinusOne();
    if (!ctx.endLine) return;
    if constexpr (HasError<Rep>::value) reply.m_Error = ctx.error;
    sendReply(ctx, reply, keeper.lists());
    // A large record is freed once its reply is queued, not before.
    constexpr size_t kKeptFrom = 1 << 20;
    if (ctx.replyFrame >= kKeptFrom) KeepUntilSent(std::make_shared<Rep>(std::move(reply)));
  }
}

namespace detail {
// Calls an operation with the arguments its signature takes, among those a
// route has: the statistics or office database (for a member), the query
// context, the route's context, the request, the reply and the error text.
template <class Op, class Req, class Rep>
void callOperation(Context& ctx, Op op, Req& req, Rep& rep, zelk::String& err) {
  if constexpr (std::is_member_function_pointer_v<Op> &&
                std::is_invocable_v<Op, Korvex_DataFiles&, Req&, Rep&>) {
    (ctx.services.files.*op)(req, rep);
  } else if constexpr (std::is_member_function_pointer_v<Op> && std::is_invocable_v<Op, Korvex_DataFiles&, Rep&>) {
    (ctx.services.files.*op)(rep);
  } else if constexpr (std::is_member_function_pointer_v<Op>) {
    auto& db = [&]() -> auto& {
      if constexpr (std::is_invocable_v<Op, Korvex_QueryFromDB&, const QueryContext&, Req&, Rep&, zelk::String&> ||
                    std::is_invocable_v<Op, Korvex_QueryFromDB&, const QueryContext&, Rep&, zelk::String&> ||
                    std::is_invocable_v<Op, Korvex_QueryFromDB&, const QueryContext&, Req&, zelk::String&>)
        return ctx.stats;
      else
        return ctx.office;
    }();
    using Db = decltype(db);
    if constexpr (std::is_invocable_v<Op, Db, const QueryContext&, Req&, Rep&, zelk::String&>)
      (db.*op)(ctx.query, req, rep, err);
    else if constexpr (std::is_invocable_v<Op, Db, const QueryContext&, Rep&, zelk::String&>)
      (db.*op)(ctx.query, rep, err);
    else if constexpr (std::is_invocable_v<Op, Db, const QueryContext&, Req&, zelk::String&>)
      (db.*op)(ctx.query, req, err);
    else if constexpr (std::is_invocable_v<Op, Db, Req&, Rep&, zelk::String&>)
      (db.*op)(req, rep, err);
    else
      (db.*op)(rep);
  } else if constexpr (std::is_invocable_v<Op, Context&, Req&, Rep&, zelk::String&>) {
    op(ctx, req, rep, err);
  } else if constexpr (std::is_invocable_v<Op, Context&, Req&, zelk::String&>) {
    op(ctx, req, err);
  } else if constexpr (std::is_invocable_v<Op, Req&, Rep&, zelk::String&>) {
    op(req, rep, err);
  } else if constexpr (std::is_invocable_v<Op, Req&, Rep&>) {
    op(req, rep);
  } else if constexpr (std::is_invocable_v<Op, Req&, zelk::String&>) {
    op(req, err);
  } else {
    static_assert(std::is_invocable_v<Op, Rep&>, "an operation takes some of: context, request, reply, error");
    op(rep);
  }
}
}  // namespace detail

// The handler of a served type; nullptr for a type that is not served.
using RouteHandler = std::function<void(Context&)>;

// The route of type T to its operation: a member of the statistics or the
// office database, or a function of the data files or of the session.
template <int T, class Op>
RouteHandler route(Op op) {
  return [op](Context& ctx) {
    serve<T>(ctx, [&](auto& req, auto& rep, zelk::String& err) { detail::callOperation(ctx, op, req, rep, err); });
  };
}

// The route of a served type; empty for a type that is not served.
const RouteHandler& routeOf(int32_t type);

}  // namespace kx::dispatch
