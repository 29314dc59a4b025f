// The Korvex Server's metrics, one registry for the process (served at
// /metrics when the [Metrics] listener is on). Each part counts where its
// event happens with one line: a request ends (dispatch), a request is
// queued, taken or dropped (the received queue), a connection opens or
// closes and bytes move (the sockets), a statement fails or times out and
// a connection is reopened (the database connections), the nightly count
// runs (the application system). Thread safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "framework/metrics.h"

namespace zelk {

class ServerMetrics {
 public:
  ServerMetrics();

  metrics::Registry registry;

  // ---- requests ----
  // type: the request type, "other" for one outside the catalogue; result:
  // ok, error, refused (not logged in), malformed, unknown_type.
  metrics::Family<metrics::Counter>& requests;
  // From the dispatch of a request to its reply queued; by type.
  metrics::Family<metrics::Histogram>& requestDuration;
  // From a request queued to its dispatch.
  metrics::Histogram& requestWait;
  // Requests waiting for a worker: in all, and per connection (a
  // connection is listed while it has requests waiting). Both are set at
  // each scrape from the connections' Waiting counts (below).
  metrics::Gauge& queueDepth;
  metrics::Family<metrics::Gauge>& connectionQueueDepth;
  // Workers answering requests, and how many of them are at it now.
  metrics::Gauge& workers;
  metrics::Gauge& workersBusy;
  // Requests dropped because the received queue was full.
  metrics::Counter& requestsDropped;
  // Replies cut at an output limit: limit="unsent_bytes" (a connection that
  // does not read, closed), "reply_size" (a reply too large for one frame,
  // sent without its lists).
  metrics::Family<metrics::Counter>& outputLimitCuts;
  // Logins by result (accepted, refused); logins refused for coming too often.
  metrics::Family<metrics::Counter>& logins;
  metrics::Counter& loginsThrottled;

  // ---- connections ----
  metrics::Gauge& connections;
  metrics::Counter& connectionsAccepted;
  metrics::Counter& receivedBytes;
  metrics::Counter& sentBytes;

  // ---- databases (database="statistics" or "office") ----
  metrics::Family<metrics::Counter>& statementsFailed;
  metrics::Family<metrics::Counter>& statementsTimedOut;
  // Attempts to reopen a connection after its first opening; result succeeded or failed.
  metrics::Family<metrics::Counter>& reconnects;
  // 1 while the server's own connection is open and usable.
  metrics::Family<metrics::Gauge>& databaseUp;

  // ---- nightly cumulative payer count ----
  // result succeeded or failed (both attempts failed).
  metrics::Family<metrics::Counter>& nightlyRuns;
  metrics::Gauge& nightlyLastSuccess;

  // ---- the process ----
  metrics::Family<metrics::Gauge>& buildInfo;
  metrics::Gauge& startTime;
  metrics::Counter& logWriteFailures;

  // The request type as a label value: its number, "other" outside 1..99.
  static std::string typeLabel(int32_t type);
  // What became of a request, as requests_total's result label.
  enum class Result { Ok, Error, Refused, Malformed, UnknownType, kCount };
  static const char* resultLabel(Result result);
  // The counter and the latency histogram of a request type (-1: outside
  // the catalogue), without a lookup by label after the first. Thread safe.
  metrics::Counter& requestCount(int32_t type, Result result);
  metrics::Histogram& requestTime(int32_t type);

  // The requests of one connection waiting for a worker, counted without a
  // lock or a lookup (a queue adds 1 as it takes one in, -1 as it hands one
  // out); listed at each scrape while above 0, under the connection's
  // name. Made and dropped with its connection. Thread safe.
  class alignas(metrics::kChildAlignment) Waiting {
   public:
    Waiting(ServerMetrics& metrics, std::string connection);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    void add(int delta) {
      (delta > 0 ? m_iIn : m_iOut).fetch_add(delta > 0 ? delta : -delta, std::memory_order_relaxed);
    }

   private:
    friend class ServerMetrics;
    int count() const { return m_iIn.load(std::memory_order_relaxed) - m_iOut.load(std::memory_order_relaxed); }
    // Each on a cache line of its own: one thread counts requests in (the
    // network thread), another out (the worker), and neither waits for the
    // other's line nor the connection's state beside them.
    alignas(metrics::kChildAlignment) std::atomic<int> m_iIn{0};
    alignas(metrics::kChildAlignment) std::atomic<int> m_iOut{0};
    ServerMetrics& m_metrics;
    const std::string m_strConnection;
  };
  // Sets build information and the start time; once, at start.
  void started(const std::string& version, int64_t startSeconds);

 private:
  static constexpr int kTypeSlots = 100;  // 1..99, and 0 for "other"
  static int typeSlot(int32_t type) { return type >= 1 && type < kTypeSlots ? type : 0; }
  std::atomic<metrics::Counter*> m_requestCells[kTypeSlots][static_cast<int>(Result::kCount)] = {};
  std::atomic<metrics::Histogram*> m_timeCells[kTypeSlots] = {};

  std::mutex m_lock;
  std::set<const Waiting*> m_waiting;  // every connection's count; under m_lock
  long m_lLogFailuresSeen = 0;         // under m_lock
};

// The process's server metrics. Thread safe.
ServerMetrics& serverMetrics();

}  // namespace zelk
