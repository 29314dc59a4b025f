/*
 * Answers three HTTP paths, two of them straight from the handler. A /readyz request instead
 * leaves a callback with probe(), which either calls it with a fresh stored result or queues it
 * and wakes the prober thread. That thread probes both databases, stores the result and calls the
 * queued callbacks. The queue, the stored result and the stop flag are shared under m_lock, which
 * is held neither during a probe nor during a callback.
 */
#include "service/health.h"

#include <cstdio>

#include "framework/server_metrics.h"
#include "framework/zelk_log.h"

namespace {

// A result this young answers a scrape without a new probe.
constexpr std::chrono::seconds kFresh{1};
// /readyz answers 503 when the probe has not ended by then (a database
// host that does not answer holds the opening up to the client's login
// time-out).
constexpr std::chrono::milliseconds kReadyDeadline{2500};
constexpr const char* kText = "text/plain; charset=utf-8";

// The limit is inclusive, and an answer that comes after it counts as down: 1.0 s passes, 1.2 s
// does not.
bool answeredInTime(const kx::ProbeResult& p) { return p.answered && p.seconds <= Korvex_Health::kProbeLimitSeconds; }

std::string describe(const char* name, const kx::ProbeResult& p) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", p.seconds);
  std::string line = std::string(name) + " database: ";
  if (!p.answered) return line + "no answer: " + zelk::toUtf8(p.failure);
  line += std::string("answered SELECT 1 in ") + seconds + " s";
  if (!answeredInTime(p)) line += ", over the limit of 1 s";
  return line;
}

}  // namespace

Korvex_Health::Korvex_Health(Setup setup) : m_setup(std::move(setup)) {}

Korvex_Health::~Korvex_Health() { stop(); }

// The address is resolved first, so a bad host returns before any thread exists.
bool Korvex_Health::start(std::string& failure) {
  asio::ip::address address;
  if (!zelk::resolveListenHost(m_setup.listen.host, address, failure)) return false;
  m_responder.handle("/healthz", [this](const zelk::HttpResponder::Reply& reply) {
    if (m_setup.serving())
      reply({200, kText, "ok: serving on " + m_setup.toolAddress() + "\n"});
    else
      reply({503, kText, "not serving: the tool port is not listening, or the server is stopping\n"});
  });
  m_responder.handle(
      "/readyz",
      [this](const zelk::HttpResponder::Reply& reply) {
        // reply is captured by value because the callback may run later, on the prober thread,
        // after this handler has returned.
        probe([this, reply](const Readiness& r) { reply(readyAnswer(r)); });
      },
      kReadyDeadline);
  m_responder.handle("/metrics", [](const zelk::HttpResponder::Reply& reply) {
    reply({200, zelk::metrics::Registry::kContentType, zelk::serverMetrics().registry.render()});
  });
  {
    // stop() leaves the flag set; without this reset a prober started afterwards would end at
    // once.
    std::lock_guard<std::mutex> g(m_lock);
    m_bStopping = false;
  }
  // Runs before the responder starts, so the first /readyz finds a prober. If listening then
  // fails, stop() has to join this thread.
  m_prober = std::thread([this] { proberLoop(); });
  if (!m_responder.start(address, m_setup.listen.port, failure)) {
    stop();
    return false;
  }
  return true;
}

// The flag is set under the lock so that the prober cannot miss the wake-up between testing it and
// going to sleep. The join waits out a probe in progress.
void Korvex_Health::stop() {
  m_responder.stop();
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_bStopping = true;
  }
  m_wake.notify_all();
  if (m_prober.joinable()) m_prober.join();
}

void Korvex_Health::probe(Waiter waiter) {
  std::unique_lock<std::mutex> lk(m_lock);
  if (m_last && std::chrono::steady_clock::now() - m_last->at < kFresh) {
    // Copied because the prober may replace m_last once the lock is released.
    const Readiness last = *m_last;
    lk.unlock();
    waiter(last);
    return;
  }
  m_waiters.push_back(std::move(waiter));
  lk.unlock();
  m_wake.notify_one();
}

void Korvex_Health::proberLoop() {
  for (;;) {
    std::vector<Waiter> waiters;
    {
      std::unique_lock<std::mutex> lk(m_lock);
      m_wake.wait(lk, [&] { return m_bStopping || !m_waiters.empty(); });
      if (m_bStopping) return;
    }
    Readiness r;
    r.statistics = kx::ProbeDatabase(m_setup.statistics, 1);
    r.office = kx::ProbeDatabase(m_setup.office, 1);
    // Taken after both probes, so the freshness second counts from their end.
    r.at = std::chrono::steady_clock::now();
    logChanges(r);
    {
      // Waiters that came during the probe take its result too.
      std::lock_guard<std::mutex> g(m_lock);
      // Storing the result and taking the queue under one lock leaves no gap: a scrape is either
      // in this batch or finds the new m_last.
      m_last = std::make_unique<Readiness>(r);
      waiters.swap(m_waiters);
    }
    for (const Waiter& w : waiters) w(r);
  }
}

zelk::HttpResponse Korvex_Health::readyAnswer(const Readiness& r) const {
  // Read once so that the status code and the text agree. It is the state at answer time, while
  // the database results may be up to a second old.
  const bool serving = m_setup.serving();
  const bool ready = serving && answeredInTime(r.statistics) && answeredInTime(r.office);
  std::string body = ready ? "ready\n" : "not ready\n";
  body += describe("statistics", r.statistics) + "\n";
  body += describe("office", r.office) + "\n";
  body += serving ? "tool port: listening on " + m_setup.toolAddress() + "\n" : "tool port: not listening\n";
  return {ready ? 200 : 503, kText, body};
}

// Both flags start as false, so a first good probe logs nothing. Down, down, up gives one warning
// and one message. Probes run only when /readyz is asked, so a change is noticed no sooner than
// that.
void Korvex_Health::logChanges(const Readiness& r) {
  auto follow = [](const char* name, const kx::ProbeResult& p, bool& down) {
    const bool nowDown = !answeredInTime(p);
    if (nowDown && !down)
      zelk::Log::warning(L"readiness: the %s database does not answer the probe: %s",
                         zelk::StringHelper::utf8ToWide(name),
                         p.answered ? zelk::String(L"it took longer than 1 s") : p.failure);
    else if (!nowDown && down)
      zelk::Log::message(L"readiness: the %s database answers the probe again", zelk::StringHelper::utf8ToWide(name));
    down = nowDown;
  };
  follow("statistics", r.statistics, m_bStatisticsDown);
  follow("office", r.office, m_bOfficeDown);
}
