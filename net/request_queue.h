// The received requests, waiting per connection until a worker takes them.
//
// Each connection's requests run one at a time, in arrival order: a
// connection is "busy" from take() until finish(), and its next request
// waits meanwhile, so its replies leave in request order. Connections with
// work waiting take turns (round robin); with roundRobin off the oldest
// request of all goes first (the single lane of Workers=1). Beside the
// query workers, one quick lane takes the requests that touch no database,
// so those never wait behind another connection's query.
//
// Thread safe: every operation takes the queue's own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "framework/cmd_envelope.h"
#include "framework/command_socket.h"
#include "framework/zelk_unknown.h"

// One received request and the connection that sent it; the handle keeps
// the connection alive while the entry exists. request is null in an empty entry.
struct ReceivedRequest {
  zelk::Handle_T<CCommandSocket> connection;
  zelk::SharedPtr<CCmdKorvexRequest> request;
  // A cancel came after it: it is answered as cancelled, not run.
  bool cancelled = false;
  explicit operator bool() const { return static_cast<bool>(request); }
};

enum class Lane {
  All,    // the single lane: every request
  Query,  // a query worker beside a quick lane: requests that touch a database
  Quick,  // the quick lane: only requests that touch no database (one
          // thread, so the data files it serves need no lock)
};

class Korvex_RequestQueue {
 public:
  struct Limits {
    int64_t total = 500;         // requests waiting at most, over all connections
    int64_t perConnection = 64;  // requests one connection may have waiting
    bool roundRobin = true;      // false: oldest first, across connections
    // How long a taker of the quick or the single lane watches for work
    // before it sleeps: a request that comes meanwhile is taken without a
    // wake-up through the kernel. 0: no watching.
    unsigned spinMicros = 0;
  };
  // Tells the queue what a request is; both read the envelope only.
  struct Kinds {
    std::function<bool(const CCmdKorvexRequest&)> quick;  // touches no database
    std::function<bool(const CCmdKorvexRequest&)> kept;   // still run when its connection has closed (a write)
    std::function<bool(const CCmdKorvexRequest&)> cancel; // stops its connection's other requests as it arrives
  };

  Korvex_RequestQueue(const Limits& limits, Kinds kinds);

  // Queues a request; false, queuing nothing, when the connection or the
  // whole queue is at its limit (unless exempt).
  bool push(const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexRequest>& request,
            bool exempt = false);
  // The next request for this lane, waiting for one up to waitMs; an empty
  // entry when none came or the queue stopped. Its connection is busy until finish().
  ReceivedRequest take(Lane lane, unsigned waitMs);
  // The connection's taken request is done: its next one may run.
  void finish(const CCommandSocket* connection);
  // The connection has closed: its waiting requests are dropped, but for the
  // kept ones. Returns the number dropped; running tells whether a request
  // of it is being served now.
  size_t closed(const CCommandSocket* connection, bool& running);
  // A cancel arrived: the connection's waiting requests that touch a
  // database and are not kept are marked cancelled. Returns how many.
  size_t cancelWaiting(const CCommandSocket* connection);
  // Is the request still run when its connection has closed (Kinds::kept)?
  bool kept(const CCmdKorvexRequest& request) const { return m_kinds.kept && m_kinds.kept(request); }
  // Is the request a cancel (Kinds::cancel)?
  bool cancels(const CCmdKorvexRequest& request) const { return m_kinds.cancel && m_kinds.cancel(request); }
  bool quick(const CCmdKorvexRequest& request) const { return m_kinds.quick && m_kinds.quick(request); }
  // Ends every wait; take() returns empty entries from now on.
  void stop();

  // The oldest waiting request of all, without marking its connection
  // busy: for a single reader that answers each request before the next.
  ReceivedRequest popOldest();

  // Requests waiting (not those being served).
  size_t size() const;
  // The connection has nothing waiting and nothing running, so a request of
  // it answered now keeps its order, and the queue would take a request of
  // it (a full queue drops it, wherever it would be answered).
  bool idleAndOpen(const CCommandSocket* connection) const;
  // Connections with a request being served.
  size_t busyConnections() const;

 private:
  struct Item {
    ReceivedRequest entry;
    uint64_t seq;  // arrival order over all connections
    std::chrono::steady_clock::time_point queuedAt;
    bool quick;    // Kinds::quick, asked once at push
  };
  // Under m_lock: an item leaves the waiting list (the metrics' counts).
  static void left(const Item& item, bool taken);
  struct PerConnection {
    std::deque<Item> waiting;
    bool busy = false;
  };
  using Key = const CCommandSocket*;

  // Under m_lock: the connection's head is ready for a taker of lane.
  bool fits(const PerConnection& c, Lane lane) const;
  // Under m_lock: takes the chosen connection's head and marks it busy.
  ReceivedRequest takeHead(Key key, PerConnection& c);
  // Under m_lock: forgets a connection with nothing waiting and nothing running.
  void forgetIfIdle(Key key);
  using Connections = std::unordered_map<Key, PerConnection>;
  // Under m_lock: the connection's entry, made from a forgotten one's storage where one is kept.
  PerConnection& entryFor(Key key);
  // Under m_lock: forgets the entry (nothing waiting, nothing running), keeping its storage.
  void forget(Connections::iterator it);

  const Limits m_limits;
  const Kinds m_kinds;
  // Under m_lock: wakes one taker that can serve the connection's head.
  void wakeFor(const PerConnection& c);

  mutable std::mutex m_lock;
  // A taker waits on the one of its lane, and is woken only for work its
  // lane can take: one wake per request, not every waiting thread.
  std::condition_variable m_wakeQuery;  // lanes All and Query
  std::condition_variable m_wakeQuick;  // the quick lane
  int m_iQuickWaiting = 0;              // under m_lock: quick-lane takers asleep
  int m_iQuickSpinning = 0;             // under m_lock: quick-lane takers watching
  int m_iQuerySpinning = 0;             // under m_lock: single-lane takers watching
  Connections m_connections;  // under m_lock
  // Under m_lock: entries of forgotten connections, their waiting lists'
  // storage kept: a connection that sends one request at a time costs no
  // allocation for its entry.
  std::vector<Connections::node_type> m_spare;
  std::deque<Key> m_ready;  // under m_lock: not busy, work waiting; turn order
  size_t m_iWaiting = 0;    // under m_lock
  size_t m_iBusy = 0;       // under m_lock
  uint64_t m_iSeq = 0;      // under m_lock
  std::atomic<uint64_t> m_uChanges{0};  // bumped (under m_lock) when work may have become ready
  bool m_bStopped = false;  // under m_lock
};
