/*
 * Registers the server's metrics in one registry and keeps direct references to them, so the code
 * that counts needs no lookup by name. Events are counted as they happen, while the queue depths
 * and log failures are brought up to date by a collector at each scrape. Per-request counters and
 * timers are cached in arrays of atomic pointers to avoid the family's lock. m_lock guards the set
 * of Waiting objects and the last seen failure total, and the collector takes family locks while
 * holding it, never the reverse.
 */
#include "framework/server_metrics.h"

#include "framework/zelk_log.h"

namespace zelk {

using metrics::latencyBounds;

// Members are initialised in the order the class declares them, so registry must be declared
// before the references made from it. Metrics without labels are taken with get(), which makes
// their child at once, so they show from the first scrape. Such a child must not be removed from
// its family, because the reference here would dangle.
ServerMetrics::ServerMetrics()
    : requests(registry.counter("korvex_requests_total", "Requests answered, by request type and result.",
                                {"type", "result"})),
      requestDuration(registry.histogram("korvex_request_duration_seconds",
                                         "Time from the dispatch of a request to its reply, by request type.",
                                         {"type"}, latencyBounds())),
      requestWait(registry
                      .histogram("korvex_request_wait_seconds",
                                 "Time a request waited in the received queue before its dispatch.", {}, latencyBounds())
                      .get()),
      queueDepth(registry.gauge("korvex_queue_depth", "Requests waiting for a worker.").get()),
      connectionQueueDepth(registry.gauge("korvex_connection_queue_depth",
                                          "Requests of one connection waiting for a worker (connections with none "
                                          "waiting are not listed).",
                                          {"connection"})),
      workers(registry.gauge("korvex_workers", "Workers that answer requests.").get()),
      workersBusy(registry.gauge("korvex_workers_busy", "Workers answering a request now.").get()),
      requestsDropped(
          registry.counter("korvex_requests_dropped_total", "Requests dropped because the received queue was full.")
              .get()),
      outputLimitCuts(registry.counter("korvex_output_limit_cuts_total",
                                       "Replies cut at an output limit: unsent_bytes closes a connection that does "
                                       "not read, reply_size sends a reply without its lists.",
                                       {"limit"})),
      logins(registry.counter("korvex_logins_total", "Tool-user logins, by result.", {"result"})),
      loginsThrottled(
          registry.counter("korvex_logins_throttled_total", "Logins refused for coming too often.").get()),
      connections(registry.gauge("korvex_connections", "Open tool connections.").get()),
      connectionsAccepted(registry.counter("korvex_connections_accepted_total", "Tool connections accepted.").get()),
      receivedBytes(registry.counter("korvex_received_bytes_total", "Bytes received from tool connections.").get()),
      sentBytes(registry.counter("korvex_sent_bytes_total", "Bytes sent to tool connections.").get()),
      statementsFailed(registry.counter("korvex_database_statements_failed_total",
                                        "Statements that failed (time-outs not included), by database.", {"database"})),
      statementsTimedOut(registry.counter("korvex_database_statements_timed_out_total",
                                          "Statements stopped at the query time-out, by database.", {"database"})),
      reconnects(registry.counter("korvex_database_reconnects_total",
                                  "Attempts to reopen a database connection after its first opening, by result.",
                                  {"database", "result"})),
      databaseUp(registry.gauge("korvex_database_up", "1 while the server's connection to the database is usable.",
                                {"database"})),
      nightlyRuns(registry.counter("korvex_nightly_count_runs_total",
                                   "Nightly cumulative payer counts, by result (failed: both attempts failed).",
                                   {"result"})),
      nightlyLastSuccess(registry
                             .gauge("korvex_nightly_count_last_success_timestamp_seconds",
                                    "Time of the last nightly count that succeeded (0: none since start).")
                             .get()),
      buildInfo(registry.gauge("korvex_build_info", "The server's version, as a label; always 1.", {"version"})),
      startTime(registry.gauge("korvex_start_time_seconds", "Time the server started, seconds since the epoch.").get()),
      logWriteFailures(
          registry.counter("korvex_log_write_failures_total", "Writes of the daily log file that failed.").get()) {
  workers.set(1);
  // Every series a dashboard or an alert reads exists from the start, at 0.
  for (const char* db : {"statistics", "office"}) {
    // Calling labels() is enough to make the child at 0, so the result is not used. Without it the
    // family would render its header lines alone until the first event.
    statementsFailed.labels({db});
    statementsTimedOut.labels({db});
    reconnects.labels({db, "succeeded"});
    reconnects.labels({db, "failed"});
    databaseUp.labels({db});
  }
  for (const char* limit : {"unsent_bytes", "reply_size"}) outputLimitCuts.labels({limit});
  for (const char* result : {"accepted", "refused"}) logins.labels({result});
  for (const char* result : {"succeeded", "failed"}) nightlyRuns.labels({result});
  registry.onCollect([this] {
    // The log keeps a running total, but a Counter can only be added to, so the growth since the
    // last scrape is added: 3 seen before and 5 now adds 2.
    const long failures = Log::writeFailureCount();
    std::lock_guard<std::mutex> g(m_lock);
    if (failures > m_lLogFailuresSeen) logWriteFailures.inc(static_cast<uint64_t>(failures - m_lLogFailuresSeen));
    m_lLogFailuresSeen = failures;
    // The waiting counts are followed without labels (that is per request)
    // and named here, at the scrape.
    connectionQueueDepth.clear();
    // Each count is read once, so a connection's gauge and its share of the total agree. Counts of
    // 2, 0 and 3 give two listed connections and a queue depth of 5. The clear before the loop
    // drops the series of connections that no longer wait.
    int all = 0;
    for (const Waiting* w : m_waiting)
      if (const int n = w->count(); n > 0) {
        connectionQueueDepth.labels({w->m_strConnection}).set(n);
        all += n;
      }
    queueDepth.set(all);
  });
}

// These texts become label values of the requests family, so changing one starts a new series and
// breaks queries on the old one. A value without a case of its own is reported as unknown_type.
const char* ServerMetrics::resultLabel(Result result) {
  switch (result) {
    case Result::Ok: return "ok";
    case Result::Error: return "error";
    case Result::Refused: return "refused";
    case Result::Malformed: return "malformed";
    default: return "unknown_type";
  }
}

// The first request of a type and result finds a null cell, gets the child from the family and
// stores its address; later ones skip the family's lock and map. Two threads may both find null,
// but labels() answers the same child to both, so storing twice does no harm. The cached address
// requires that children of requests are never removed. Types sharing a slot must also share a
// label, or they would count under the label of whichever came first.
metrics::Counter& ServerMetrics::requestCount(int32_t type, Result result) {
  std::atomic<metrics::Counter*>& cell = m_requestCells[typeSlot(type)][static_cast<int>(result)];
  metrics::Counter* c = cell.load(std::memory_order_acquire);
  if (!c) {
    c = &requests.labels({typeLabel(type), resultLabel(result)});
    cell.store(c, std::memory_order_release);
  }
  return *c;
}

// Caches like requestCount, with one cell per type slot, so the children of requestDuration must
// stay in their family too.
metrics::Histogram& ServerMetrics::requestTime(int32_t type) {
  std::atomic<metrics::Histogram*>& cell = m_timeCells[typeSlot(type)];
  metrics::Histogram* h = cell.load(std::memory_order_acquire);
  if (!h) {
    h = &requestDuration.labels({typeLabel(type)});
    cell.store(h, std::memory_order_release);
  }
  return *h;
}

// Bounds the number of series whatever number a request carries: 1 and 99 keep their own label,
// while 0, -1 and 100 all become "other". With that there are at most 100 type labels.
std::string ServerMetrics::typeLabel(int32_t type) {
  return type >= 1 && type <= 99 ? std::to_string(type) : std::string("other");
}

// Registers its own address for the collector to read, so the object must stay where it was built.
// The metrics object must outlive it, because the destructor uses it again.
ServerMetrics::Waiting::Waiting(ServerMetrics& metrics, std::string connection)
    : m_metrics(metrics), m_strConnection(std::move(connection)) {
  std::lock_guard<std::mutex> g(m_metrics.m_lock);
  m_metrics.m_waiting.insert(this);
}

// Waits for m_lock, so a collector that is walking the set finishes with this object first, and
// later scrapes no longer find it.
ServerMetrics::Waiting::~Waiting() {
  std::lock_guard<std::mutex> g(m_metrics.m_lock);
  m_metrics.m_waiting.erase(this);
}

// Meant for one call per process: a second call with another version would leave both versions
// listed at 1.
void ServerMetrics::started(const std::string& version, int64_t startSeconds) {
  buildInfo.labels({version}).set(1);
  startTime.set(static_cast<double>(startSeconds));
}

// The first call builds the object, and the language makes other threads calling at that moment
// wait until it is complete.
ServerMetrics& serverMetrics() {
  static ServerMetrics* metrics = new ServerMetrics();  // never destroyed: threads may count until the very end
  return *metrics;
}

}  // namespace zelk
