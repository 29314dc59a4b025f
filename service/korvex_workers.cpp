#include "service/korvex_workers.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "dispatch/dispatcher.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "framework/zelk_system.h"
#include "framework/zelk_time.h"
#include "net/korvex_client_socket.h"
#include "proto/catalogue.h"

namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// One thread of the pool and what the watchdog may look at. The database
// objects are made, used and destroyed on the worker's own thread; the
// watchdog only interrupts them (the one thread-safe operation).
struct Korvex_Workers::Worker {
  explicit Worker(Lane l) : lane(l) {}
  const Lane lane;
  std::thread thread;
  std::unique_ptr<Korvex_QueryFromDB> stats;
  std::unique_ptr<OfficialDB> office;
  std::atomic<int64_t> progressMs{0};  // start of the request or of its latest statement
  // Who answers the current request: 0 undecided, 1 the worker, 2 the watchdog.
  std::atomic<int> outcome{0};
  // Made once on the worker's thread, then its own: what its requests are
  // dispatched with, the replies of the current request (held until its log
  // block is written) and the copy of its connection's session it runs on.
  std::optional<DispatchServices> services;
  std::vector<std::pair<zelk::Handle_T<CCommandSocket>, zelk::SharedPtr<CCmdKorvexReply>>> replies;
  Korvex_Session session;
  // Under the pool's m_lock:
  ReceivedRequest current;  // the request being served; empty between requests
  bool interrupted = false; // its statement was told to stop
  bool cancelled = false;   // a cancel of its connection stopped it
  bool abandoned = false;   // given up by the watchdog: ends after its call returns
  bool ended = false;       // run() has returned
};

Korvex_Workers::Korvex_Workers(const ServerSettings& settings, Korvex_NetSystem& net)
    : m_settings(settings),
      m_net(net),
      m_iDeadlineMs(settings.database.queryTimeout > 0 ? settings.database.queryTimeout * 1000LL + kGraceMs : 0) {}

Korvex_Workers::~Korvex_Workers() { stop(); }

void Korvex_Workers::start() {
  const int workers = m_settings.workers;
  for (int i = 0; i < workers; ++i) spawn(workers == 1 ? Lane::All : Lane::Query);
  if (workers > 1) spawn(Lane::Quick);
  m_watchdog = std::thread([this] { watch(); });
  zelk::Log::message(L"%d query workers%s", workers, workers > 1 ? zelk::String(L" and the quick lane") : L"");
}

// Each worker makes its connections on its own thread, one worker after the
// other: the first loads the nightly counts, the others share them.
void Korvex_Workers::spawn(Lane lane) {
  auto worker = std::make_shared<Worker>(lane);
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> made = ready->get_future();
  worker->thread = std::thread([this, worker, ready] {
    const uint32_t self = zelk::currentThreadId();
    worker->stats = std::make_unique<Korvex_QueryFromDB>(self, m_settings.database, m_pCounts);
    worker->office = std::make_unique<OfficialDB>(self, m_settings.database, m_pBatches);
    auto progress = [w = worker.get()] { w->progressMs.store(nowMs()); };
    worker->stats->setStatementHook(progress);
    worker->office->setStatementHook(progress);
    Worker& w = *worker;
    w.services.emplace(DispatchServices{
        *w.stats, *w.office, m_files,
        // A reply counts only while the watchdog has not answered for the request.
        [&w](const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexReply>& reply) {
          int undecided = 0;
          if (w.outcome.compare_exchange_strong(undecided, 1) || undecided == 1) w.replies.emplace_back(connection, reply);
        },
        [] { return zelk::time(nullptr); }});
    if (w.lane == Lane::Quick && m_settings.answerCheapAtOnce) {
      std::lock_guard<std::mutex> files(m_filesLock);
      m_atOnce.emplace(DispatchServices{
          *w.stats, *w.office, m_files,
          [this](const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexReply>& reply) {
            m_atOnceReplies.emplace_back(connection, reply);
          },
          [] { return zelk::time(nullptr); }});
    }
    ready->set_value();
    run(worker);
  });
  made.wait();
  std::lock_guard<std::mutex> guard(m_lock);
  m_workers.push_back(worker);
}

void Korvex_Workers::stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping) return;
    m_bStopping = true;
  }
  m_wake.notify_all();
  {
    std::lock_guard<std::mutex> files(m_filesLock);
    m_atOnce.reset();
  }
  m_net.requests().stop();
  if (m_watchdog.joinable()) m_watchdog.join();
  std::list<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    workers = m_workers;
  }
  // A worker stuck in a call that never returns is left to the process's end.
  std::unique_lock<std::mutex> wait(m_lock);
  for (auto& w : workers) interruptLocked(*w);
  m_wake.wait_for(wait, std::chrono::seconds(10), [&] {
    return std::all_of(workers.begin(), workers.end(), [](const auto& w) { return w->ended; });
  });
  wait.unlock();
  for (auto& w : workers) {
    if (!w->thread.joinable()) continue;
    std::lock_guard<std::mutex> guard(m_lock);
    if (w->ended)
      w->thread.join();
    else
      w->thread.detach();
  }
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& job : m_jobs) job.reset();
  m_jobs.clear();
}

int Korvex_Workers::threadCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  int n = 0;
  for (const auto& w : m_workers)
    if (!w->abandoned) ++n;
  return n;
}

Korvex_Workers::DatabaseState Korvex_Workers::databaseState() const {
  std::lock_guard<std::mutex> guard(m_lock);
  DatabaseState up;
  for (const auto& w : m_workers) {
    if (w->lane == Lane::Quick || w->abandoned || !w->stats) continue;
    up.statistics = up.statistics || w->stats->usableAtLastTick();
    up.office = up.office || w->office->usableAtLastTick();
  }
  return up;
}

void Korvex_Workers::run(const std::shared_ptr<Worker>& worker) {
  for (;;) {
    std::packaged_task<bool(Korvex_QueryFromDB&)> job;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_bStopping) break;
      if (worker->lane != Lane::Quick && !m_jobs.empty()) {
        job = std::move(m_jobs.front());
        m_jobs.pop_front();
      }
    }
    if (worker->lane != Lane::Quick) {
      worker->stats->tick();
      worker->office->tick();
    }
    if (job.valid()) {
      zelk::Log::BlockScope block;
      job(*worker->stats);
      continue;
    }
    ReceivedRequest entry = m_net.requests().take(worker->lane, 100);
    if (!entry) continue;
    serve(*worker, entry);
    std::lock_guard<std::mutex> guard(m_lock);
    if (worker->abandoned) break;
  }
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    abandoned = worker->abandoned;
    if (abandoned) m_workers.remove(worker);
  }
  if (worker->lane == Lane::Quick) {  // its database objects go: nothing is answered at once from now on
    std::lock_guard<std::mutex> files(m_filesLock);
    m_atOnce.reset();
  }
  worker->stats.reset();
  worker->office.reset();
  if (abandoned) zelk::Log::warning(L"a query worker given up by the watchdog has ended");
  {
    std::lock_guard<std::mutex> guard(m_lock);
    worker->ended = true;
  }
  m_wake.notify_all();
}

// The request runs on a copy of its connection's session, written back only
// when this worker answered it: a request the watchdog gave up on changes
// nothing that the connection's next request (on another worker) sees.
void Korvex_Workers::serve(Worker& worker, const ReceivedRequest& entry) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    worker.current = entry;
    worker.interrupted = false;
    worker.cancelled = entry.cancelled;
    worker.outcome.store(0);
    worker.progressMs.store(nowMs());
  }
  auto* client = dynamic_cast<Korvex_ClientSocket*>(entry.connection.get());
  zelk::serverMetrics().workersBusy.add(1);
  if (client) {
    Korvex_Session& session = SessionOf(*client);
    worker.session = session;
    if (entry.cancelled) {
      answerCancelled(worker, entry);
    } else {
      zelk::Log::BlockScope block;
      // The quick lane shares the data files with the requests answered at once.
      std::unique_lock<std::mutex> files(m_filesLock, std::defer_lock);
      if (worker.lane == Lane::Quick) files.lock();
      try {
        DispatchRequest(*worker.services, *entry.request, entry.connection, worker.session);
      } catch (...) {
        zelk::Log::error(L"request of type %d from %s failed", entry.request->m_type, client->getPeerName());
      }
    }
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      cancelled = worker.cancelled && !entry.cancelled;
    }
    if (cancelled) answerCancelled(worker, entry);
    // The reply leaves once the request's lines are written: whoever reads
    // the log after the reply finds them there.
    for (const auto& [connection, reply] : worker.replies) m_net.PushSendCmd(connection, reply);
    worker.replies.clear();
    int undecided = 0;
    worker.outcome.compare_exchange_strong(undecided, 1);
    if (worker.outcome.load() == 2) {  // the watchdog answered and released the connection
      zelk::serverMetrics().workersBusy.add(-1);
      return;
    }
    session = worker.session;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    worker.current = {};
  }
  zelk::serverMetrics().workersBusy.add(-1);
  m_net.requests().finish(entry.connection.get());
  ReleaseSentRecords();  // after the connection's next request may run
}

bool Korvex_Workers::answerAtOnce(const zelk::Handle_T<CCommandSocket>& connection,
                                  const zelk::SharedPtr<CCmdKorvexRequest>& request) {
  const kx::TypeInfo* info = kx::typeInfo(request->m_type);
  auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get());
  if (!info || !info->cheap() || !client) return false;
  std::unique_lock<std::mutex> files(m_filesLock, std::try_to_lock);
  if (!files || !m_atOnce) return false;
  {
    zelk::Log::BlockScope block;
    try {
      // Nothing of the connection waits or runs: its session is free to use.
      DispatchRequest(*m_atOnce, *request, connection, SessionOf(*client));
    } catch (...) {
      zelk::Log::error(L"request of type %d from %s failed", request->m_type, client->getPeerName());
    }
  }
  for (const auto& [to, reply] : m_atOnceReplies) m_net.PushSendCmd(to, reply);
  m_atOnceReplies.clear();
  ReleaseSentRecords();
  return true;
}

void Korvex_Workers::answerCancelled(Worker& worker, const ReceivedRequest& entry) {
  worker.replies.clear();
  zelk::Log::BlockScope block;
  zelk::Log::message(L"request of type %d from %s cancelled", entry.request->m_type,
                     entry.connection ? entry.connection->getPeerName() : zelk::String(L"?"));
  AnswerWithError(*worker.services, *entry.request, entry.connection, kCancelled);
}

namespace {
// Each cancel on a thread of its own: a cancel sent over a dead link may
// itself wait for ever, and must hold up neither the caller nor the pool.
void cancelApart(std::vector<std::function<void()>> cancels) {
  for (auto& cancel : cancels) std::thread(std::move(cancel)).detach();
}
}  // namespace

void Korvex_Workers::interruptLocked(Worker& w) {
  if (!w.current || w.lane == Lane::Quick || !w.stats) return;
  w.interrupted = true;
  cancelApart({w.stats->interrupter(), w.office->interrupter()});
}

void Korvex_Workers::interruptFor(const CCommandSocket& connection) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& w : m_workers) {
    if (w->current.connection.get() != &connection || w->lane == Lane::Quick) continue;
    interruptLocked(*w);
    zelk::Log::message(L"connection %s closed: its running statement is stopped", connection.getPeerName());
  }
}

bool Korvex_Workers::cancelFor(const CCommandSocket& connection) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& w : m_workers) {
    if (w->current.connection.get() != &connection || w->lane == Lane::Quick || w->abandoned) continue;
    // One that starts as cancelled runs no statement; a kept one (a write) runs to its end.
    if (w->cancelled || m_net.requests().kept(*w->current.request)) return false;
    w->cancelled = true;
    interruptLocked(*w);
    zelk::Log::message(L"connection %s cancelled its request of type %d: its statement is stopped",
                       connection.getPeerName(), w->current.request->m_type);
    return true;
  }
  return false;
}

bool Korvex_Workers::runOnWorker(std::function<bool(Korvex_QueryFromDB&)> job) {
  std::future<bool> result;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bStopping) return false;
    m_jobs.emplace_back(std::move(job));
    result = m_jobs.back().get_future();
  }
  m_wake.notify_all();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // the pool stopped before a worker ran it
  }
}

// Every 100 ms: a call that made no progress for QueryTimeout plus the grace
// is told to stop; one still stuck after another grace has its request
// answered with the time-out text here, and a fresh worker takes the place
// of the stuck one, which ends whenever its call returns.
void Korvex_Workers::watch() {
  for (;;) {
    struct GivenUp {
      ReceivedRequest entry;
      std::shared_ptr<Worker> worker;
    };
    std::vector<GivenUp> givenUp;
    std::vector<std::function<void()>> cancels;
    {
      std::unique_lock<std::mutex> guard(m_lock);
      m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return m_bStopping; });
      if (m_bStopping) return;
      if (m_iDeadlineMs == 0) continue;
      const int64_t now = nowMs();
      for (auto& w : m_workers) {
        if (!w->current || w->abandoned || w->lane == Lane::Quick) continue;
        const int64_t idle = now - w->progressMs.load();
        if (idle > m_iDeadlineMs && !w->interrupted) {
          w->interrupted = true;
          zelk::Log::warning(L"request of type %d from %s: a database call made no progress for %d ms; stopping it",
                             w->current.request->m_type, w->current.connection ? w->current.connection->getPeerName()
                                                                               : zelk::String(L"?"),
                             static_cast<long long>(idle));
          cancels.push_back(w->stats->interrupter());
          cancels.push_back(w->office->interrupter());
        }
        int undecided = 0;
        if (idle > m_iDeadlineMs + kGraceMs && w->outcome.compare_exchange_strong(undecided, 2)) {
          w->abandoned = true;
          givenUp.push_back({w->current, w});
        }
      }
    }
    cancelApart(std::move(cancels));
    for (GivenUp& g : givenUp) {
      const int type = g.entry.request->m_type;
      zelk::Log::error(L"request of type %d from %s: the database call did not return after it was stopped; the "
                       L"request is answered with the time-out and its worker replaced",
                       type, g.entry.connection ? g.entry.connection->getPeerName() : zelk::String(L"?"));
      const DispatchServices services{
          *g.worker->stats, *g.worker->office, m_files,
          [this](const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexReply>& reply) {
            m_net.PushSendCmd(connection, reply);
          },
          [] { return zelk::time(nullptr); }};
      AnswerWithError(services, *g.entry.request, g.entry.connection,
                      zelk::wformat(L"The statement ran past QueryTimeout = %d s and was stopped. (request type %d)",
                                    m_settings.database.queryTimeout, type));
      m_net.requests().finish(g.entry.connection.get());
      g.worker->thread.detach();
      spawn(g.worker->lane);
    }
  }
}
