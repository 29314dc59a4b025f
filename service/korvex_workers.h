// The query workers: threads that take received requests from the network
// system's request queue and answer them, each on its own statistics and
// office connections; beside them (with more than one worker) the quick
// lane, one thread for the requests that touch no database; and the
// watchdog, which stops a database call that runs past its deadline and, if
// it still does not return, answers the request with the time-out text and
// puts a fresh worker in place of the stuck one.
//
//   network thread ── push ──▶ request queue ──take──▶ worker 1..N ──▶ reply sink
//                                  │                  quick lane ──▶ reply sink
//                                  └─ closed(): waiting reads dropped,
//                                     the running statement interrupted
//
// One connection's requests run one at a time, in arrival order, so its
// replies leave in request order. Each request's log lines are written as
// one block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include <thread>

#include "datafiles/data_files.h"
#include "dispatch/dispatcher.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "net/korvex_net_system.h"
#include "net/request_queue.h"
#include "service/settings.h"

class Korvex_Workers {
 public:
  // Workers and their database settings from settings; requests from net,
  // which must outlive the pool. Starts nothing.
  Korvex_Workers(const ServerSettings& settings, Korvex_NetSystem& net);
  ~Korvex_Workers();

  // Starts the threads. Main system thread.
  void start();
  // Ends every thread that can end: waits for the running requests; a
  // worker stuck in a call is left to the process's end. Main system thread.
  void stop();

  // A connection closed while a request of it runs: interrupts that
  // request's statement. Thread safe.
  void interruptFor(const CCommandSocket& connection);
  // A cancel of the connection arrived: stops the request of it that runs
  // on a query worker (not a kept one), which is then answered with
  // kCancelled. False when none runs. Thread safe.
  bool cancelFor(const CCommandSocket& connection);
  // Runs job on the statistics connection of the next free worker and
  // returns its result; false when the pool stops first. Thread safe.
  bool runOnWorker(std::function<bool(Korvex_QueryFromDB&)> job);

  // Answers a cheap request (kx::TypeInfo::cheap) of a connection with
  // nothing waiting or running on the calling thread, the network thread:
  // no hand-off to the quick lane and back. False when the request is not
  // cheap, there is no quick lane, or the data files are in use by it (the
  // request is then queued as any other).
  bool answerAtOnce(const zelk::Handle_T<CCommandSocket>& connection,
                    const zelk::SharedPtr<CCmdKorvexRequest>& request);

  // Threads that serve now (a stuck one counts until it is replaced).
  int threadCount() const;

  // Whether the databases answered at the query workers' latest ticks: each
  // is up when any worker's connection to it was usable. Thread safe.
  struct DatabaseState {
    bool statistics = false;
    bool office = false;
  };
  DatabaseState databaseState() const;

  // Extra time past QueryTimeout before a call is stopped, and again
  // before its worker is given up.
  static constexpr int64_t kGraceMs = 5000;

 private:
  struct Worker;
  void run(const std::shared_ptr<Worker>& worker);
  void serve(Worker& worker, const ReceivedRequest& entry);
  // The request is answered with kCancelled alone (its other replies dropped).
  void answerCancelled(Worker& worker, const ReceivedRequest& entry);
  void watch();
  void spawn(Lane lane);
  // Under m_lock: tells the worker's running statement to stop.
  void interruptLocked(Worker& worker);

  const ServerSettings m_settings;
  Korvex_NetSystem& m_net;
  // What every worker's connections share: the nightly counts, the batch names.
  const std::shared_ptr<kx::SharedPayerCounts> m_pCounts = std::make_shared<kx::SharedPayerCounts>();
  const std::shared_ptr<kx::SharedBatchMap> m_pBatches = std::make_shared<kx::SharedBatchMap>();
  // The data files: read and edited by the lane without a database (the one
  // lane with a single worker) and, with several workers, by the cheap
  // requests answered at once on the network thread; the two take
  // m_filesLock (the network thread only when it is free).
  Korvex_DataFiles m_files;
  std::mutex m_filesLock;
  // Under m_filesLock: what the requests answered at once are dispatched
  // with (the quick lane's database objects, which they never use), while
  // the quick lane runs; and their replies, sent once their log block is written.
  std::optional<DispatchServices> m_atOnce;
  std::vector<std::pair<zelk::Handle_T<CCommandSocket>, zelk::SharedPtr<CCmdKorvexReply>>> m_atOnceReplies;
  const int64_t m_iDeadlineMs;  // QueryTimeout + grace; 0 = no deadline

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::list<std::shared_ptr<Worker>> m_workers;               // under m_lock
  std::deque<std::packaged_task<bool(Korvex_QueryFromDB&)>> m_jobs;  // under m_lock
  bool m_bStopping = false;                                   // under m_lock
  std::thread m_watchdog;
};
