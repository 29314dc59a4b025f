// One request on a session's connection that a cancel of the page can stop
// while it runs: the thread that waits for the reply is the one that sends
// the cancel (type kx::kCancelType), so the connection is still used by one
// thread at a time. The server answers the stopped request first (with
// "查询已取消") and the cancel after it; both are read here, so the next
// request's reply is its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "tools/web/session_store.h"

namespace kx::web {


// Under s.m_lock: sends the request and, where it is answered, waits up to
// the client's time-out for its reply, sending a cancel when askCancel()
// names this call or *stop (where given) is set. Throws TransportError as
// KorvexClient does.
template <class Rep, class Req>
std::optional<Rep> cancellableCall(Session& s, int32_t type, const Req& request, bool expectReply,
                                   const std::atomic<bool>* stop = nullptr) {
  using namespace std::chrono;
  constexpr milliseconds kLook{100};  // how often the wait looks for a cancel
  const uint64_t call = ++s.m_iCalls;
  s.m_iRunning.store(call);
  struct Done {
    Session& s;
    ~Done() { s.m_iRunning.store(0); }
  } done{s};
  s.m_client.send(type, request);
  if constexpr (!IsRecord<Rep>::value) {
    return std::nullopt;
  } else {
  if (!expectReply) return std::nullopt;
  const auto deadline = steady_clock::now() + s.m_client.timeout();
  bool cancelSent = false;
  CCmdKorvexReply reply;
  for (;;) {
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) throw TransportError(TransportError::Kind::Timeout, "no reply in time");
    try {
      s.m_client.receive(reply, std::min(left, kLook));
    } catch (const TransportError& e) {
      if (e.kind() != TransportError::Kind::Timeout) throw;
      if (!cancelSent && (s.m_iCancelFor.load() == call || (stop && stop->load()))) {
        s.m_client.send(kCancelType, NoRecord{});
        cancelSent = true;
      }
      continue;
    }
    if (reply.m_type == type) break;
  }
  Rep record{};
  PackReader in(reply.m_payload.buffer());
  if (unpackRecord(in, record) == ReadStatus::Malformed)
    throw TransportError(TransportError::Kind::Protocol, "the reply of type " + std::to_string(type) + " is malformed");
  // The cancel's own answer follows the stopped request's.
  if (cancelSent) s.m_client.receiveRecord<KX_Cancel_Reply>(kCancelType);
  return record;
  }
}

}  // namespace kx::web
