/*
 * Holds received requests in one list per connection and hands them to worker threads so that no
 * connection has two running at once. push files a request and, if the connection was idle, puts
 * its key in m_ready; take picks a key there, removes it and marks the connection busy; finish
 * puts the key back at the end or forgets the entry. Each entry that take returns therefore needs
 * one finish, or take never serves that connection again. A key is in m_ready exactly while its
 * connection has work waiting and is not busy, and that state changes only under m_lock.
 */
#include "net/request_queue.h"

#include <algorithm>
#include <chrono>

#include "framework/server_metrics.h"

namespace {
// Caps the kept storage: when 100 connections go idle together, 64 entries are kept and 36 are
// freed.
constexpr size_t kSpareEntries = 64;
}

Korvex_RequestQueue::Korvex_RequestQueue(const Limits& limits, Kinds kinds) : m_limits(limits), m_kinds(std::move(kinds)) {
  m_spare.reserve(kSpareEntries);
}

// The entry of an unknown key is blank even when recycled: forget is reached only with an empty
// list and busy false, so a spare node needs nothing but its key changed.
Korvex_RequestQueue::PerConnection& Korvex_RequestQueue::entryFor(Key key) {
  auto it = m_connections.find(key);
  if (it != m_connections.end()) return it->second;
  if (m_spare.empty()) return m_connections[key];
  Connections::node_type node = std::move(m_spare.back());
  m_spare.pop_back();
  node.key() = key;
  return m_connections.insert(std::move(node)).position->second;
}

void Korvex_RequestQueue::forget(Connections::iterator it) {
  Connections::node_type node = m_connections.extract(it);
  if (m_spare.size() < kSpareEntries) m_spare.push_back(std::move(node));
}

bool Korvex_RequestQueue::push(const zelk::Handle_T<CCommandSocket>& connection,
                               const zelk::SharedPtr<CCmdKorvexRequest>& request, bool exempt) {
  // closed and cancelWaiting dereference the waiting requests, so a null one must not get in.
  if (!request) return false;
  const bool quick = m_kinds.quick && m_kinds.quick(*request);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const Key key = connection.get();
    PerConnection& c = entryFor(key);
    // With total 500 the 501st waiting request is refused. Requests being served do not count, as
    // takeHead has already lowered m_iWaiting for them.
    if (!exempt && (static_cast<int64_t>(m_iWaiting) >= m_limits.total ||
                    static_cast<int64_t>(c.waiting.size()) >= m_limits.perConnection)) {
      // entryFor may have just made this entry; if it stayed, refused connections would pile up in
      // the map.
      forgetIfIdle(key);
      return false;
    }
    const bool wasIdle = c.waiting.empty() && !c.busy;
    c.waiting.push_back({{connection, request}, m_iSeq++, std::chrono::steady_clock::now(), quick});
    ++m_iWaiting;
    if (connection) connection->waitingChanged(1);
    // Otherwise the key is already in m_ready, or the connection is busy and finish will add it.
    // Adding it here as well would list it twice or let two requests of one connection run at
    // once.
    if (wasIdle) {
      m_ready.push_back(key);
      m_uChanges.fetch_add(1, std::memory_order_release);
      wakeFor(c);
    }
  }
  return true;
}

void Korvex_RequestQueue::wakeFor(const PerConnection& c) {
  const bool quick = c.waiting.front().quick;
  // A taker watching finds the work by itself. Without a quick-lane taker
  // (one lane, or the quick one busy) a query taker is woken: the single
  // lane takes every request.
  if (quick && m_iQuickSpinning > 0) return;
  if (quick && m_iQuickWaiting > 0) {
    m_wakeQuick.notify_one();
    return;
  }
  if (m_iQuerySpinning > 0) return;
  m_wakeQuery.notify_one();
}

// Only the head counts: a quick request behind a slow one of the same connection waits for it,
// which keeps the replies in order.
bool Korvex_RequestQueue::fits(const PerConnection& c, Lane lane) const {
  if (c.busy || c.waiting.empty()) return false;
  if (lane == Lane::All) return true;
  return c.waiting.front().quick == (lane == Lane::Quick);
}

void Korvex_RequestQueue::left(const Item& item, bool taken) {
  if (item.entry.connection) item.entry.connection->waitingChanged(-1);
  if (taken)
    zelk::serverMetrics().requestWait.observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - item.queuedAt).count());
}

ReceivedRequest Korvex_RequestQueue::takeHead(Key key, PerConnection& c) {
  // left reads the entry's connection, so it has to run before the entry is moved out.
  left(c.waiting.front(), true);
  ReceivedRequest entry = std::move(c.waiting.front().entry);
  c.waiting.pop_front();
  c.busy = true;
  --m_iWaiting;
  ++m_iBusy;
  // The key must be in m_ready, since erase may not be given end(). With oldest first it can stand
  // anywhere in the list, hence the search.
  m_ready.erase(std::find(m_ready.begin(), m_ready.end(), key));
  return entry;
}

ReceivedRequest Korvex_RequestQueue::take(Lane lane, unsigned waitMs) {
  std::unique_lock<std::mutex> guard(m_lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool spun = false;
  for (;;) {
    if (m_bStopped) return {};
    // The ready list is in turn order: a connection served goes to its end
    // (finish), so each connection with work waiting gets its turn.
    Key chosen = nullptr;
    // A separate flag, because a null connection is a key like any other and chosen alone could
    // not tell it from finding nothing.
    bool found = false;
    uint64_t oldest = UINT64_MAX;
    for (Key key : m_ready) {
      const PerConnection& c = m_connections[key];
      if (!fits(c, lane)) continue;
      if (m_limits.roundRobin) {
        chosen = key;
        found = true;
        break;
      }
      if (c.waiting.front().seq < oldest) {
        oldest = c.waiting.front().seq;
        chosen = key;
        found = true;
      }
    }
    if (found) return takeHead(chosen, m_connections[chosen]);
    if (!spun && m_limits.spinMicros > 0 && lane != Lane::Query) {
      spun = true;
      int& spinning = lane == Lane::Quick ? m_iQuickSpinning : m_iQuerySpinning;
      ++spinning;
      // Read while the lock is still held, so work that becomes ready after the scan above changes
      // the counter and ends the watching at once.
      const uint64_t seen = m_uChanges.load(std::memory_order_acquire);
      guard.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(m_limits.spinMicros);
      while (m_uChanges.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
      }
      guard.lock();
      --spinning;
      continue;
    }
    std::cv_status status;
    if (lane == Lane::Quick) {
      ++m_iQuickWaiting;
      status = m_wakeQuick.wait_until(guard, deadline);
      --m_iQuickWaiting;
    } else {
      status = m_wakeQuery.wait_until(guard, deadline);
    }
    if (status == std::cv_status::timeout) return {};
  }
}

void Korvex_RequestQueue::finish(const CCommandSocket* connection) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_connections.find(connection);
  // Keeps m_iBusy right when finish comes without a matching take.
  if (it == m_connections.end() || !it->second.busy) return;
  it->second.busy = false;
  --m_iBusy;
  if (!it->second.waiting.empty()) {
    m_ready.push_back(connection);
    m_uChanges.fetch_add(1, std::memory_order_release);
    wakeFor(it->second);
  } else {
    forget(it);
  }
}

size_t Korvex_RequestQueue::closed(const CCommandSocket* connection, bool& running) {
  std::lock_guard<std::mutex> guard(m_lock);
  running = false;
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return 0;
  PerConnection& c = it->second;
  running = c.busy;
  const size_t before = c.waiting.size();
  std::erase_if(c.waiting, [&](const Item& item) {
    const bool drop = !(m_kinds.kept && m_kinds.kept(*item.entry.request));
    if (drop) left(item, false);
    return drop;
  });
  const size_t dropped = before - c.waiting.size();
  m_iWaiting -= dropped;
  // The entry outlives this call while a kept request waits or one is running; in the latter case
  // finish clears it up.
  if (c.waiting.empty() && !c.busy) {
    std::erase(m_ready, connection);
    forget(it);
  }
  return dropped;
}

size_t Korvex_RequestQueue::cancelWaiting(const CCommandSocket* connection) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return 0;
  size_t marked = 0;
  for (Item& item : it->second.waiting) {
    // Marked entries keep their place and count against the limits until they are taken. Skipping
    // those already marked makes a second cancel return only the newly marked ones.
    if (item.quick || item.entry.cancelled || kept(*item.entry.request)) continue;
    item.entry.cancelled = true;
    ++marked;
  }
  return marked;
}

void Korvex_RequestQueue::stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock, so a taker cannot check the flag, miss the change and then sleep through
    // the notify.
    m_bStopped = true;
  }
  m_wakeQuery.notify_all();
  m_wakeQuick.notify_all();
}

ReceivedRequest Korvex_RequestQueue::popOldest() {
  std::lock_guard<std::mutex> guard(m_lock);
  Key chosen = nullptr;
  bool found = false;
  uint64_t oldest = UINT64_MAX;
  for (auto& [key, c] : m_connections) {
    if (!c.waiting.empty() && c.waiting.front().seq < oldest) {
      oldest = c.waiting.front().seq;
      chosen = key;
      found = true;
    }
  }
  if (!found) return {};
  PerConnection& c = m_connections[chosen];
  left(c.waiting.front(), true);
  ReceivedRequest entry = std::move(c.waiting.front().entry);
  c.waiting.pop_front();
  --m_iWaiting;
  if (c.waiting.empty() && !c.busy) {
    std::erase(m_ready, chosen);
    forget(m_connections.find(chosen));
  }
  return entry;
}

bool Korvex_RequestQueue::idleAndOpen(const CCommandSocket* connection) const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (static_cast<int64_t>(m_iWaiting) >= m_limits.total || m_limits.perConnection <= 0) return false;
  auto it = m_connections.find(connection);
  // No entry means idle, because an entry is forgotten once it has neither waiting nor running
  // work.
  return it == m_connections.end() || (it->second.waiting.empty() && !it->second.busy);
}

size_t Korvex_RequestQueue::size() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_iWaiting;
}

size_t Korvex_RequestQueue::busyConnections() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_iBusy;
}

void Korvex_RequestQueue::forgetIfIdle(Key key) {
  auto it = m_connections.find(key);
  if (it != m_connections.end() && it->second.waiting.empty() && !it->second.busy) forget(it);
}
