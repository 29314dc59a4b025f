// The Korvex Server's metrics, one registry for the process (served at
// /metrics when the [Metrics] listener is on). Each part counts where its
// event happens with one line: a request ends (dispatch), a request is
// queued, taken or dropped (the received queue), a connection opens or
// closes and bytes move (the sockets), a statement fails or times out and
// a connection is reopened (the database connections), the nightly count
// runs (the application system). Thread safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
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
  // connection is listed while it has requests waiting).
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
  // One request more (delta 1) or less (-1) waiting for connection; the
  // connection's child goes when none waits. Thread safe.
  void connectionQueueChanged(const std::string& connection, int delta);
  // Sets build information and the start time; once, at start.
  void started(const std::string& version, int64_t startSeconds);

 private:
  std::mutex m_lock;
  std::map<std::string, int> m_mapWaiting;  // per connection, under m_lock
  long m_lLogFailuresSeen = 0;              // under m_lock
};

// The process's server metrics. Thread safe.
ServerMetrics& serverMetrics();

}  // namespace zelk
