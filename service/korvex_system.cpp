#include "service/korvex_system.h"

#include "datafiles/data_file.h"
#include "proto/catalogue.h"
#include "service/korvex_workers.h"
#include "framework/atomic_file.h"
#include "framework/framework_server_socket.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"
#include "net/korvex_net_system.h"
#include "service/health.h"

Korvex_System::Korvex_System(const ServerSettings& settings) : CMyServiceSystem(24), m_settings(settings) {
  setSpinMicros(settings.spinMicros);
}

// The database connections end with the process; the network system is
// released first, then its thread, which shuts it down and joins it.
Korvex_System::~Korvex_System() {
  if (m_pWorkers) m_pWorkers->stop();
  m_pHealth.reset();
  m_pNetSystem.reset();
  m_pThread.reset();
}

zelk::Handle_T<Korvex_System> Korvex_System::current() {
  zelk::Handle_T<zelk::ServiceSystem> system = zelk::ServiceSystem::getSystem();
  return zelk::Handle_T<Korvex_System>(dynamic_cast<Korvex_System*>(system.get()));
}

bool Korvex_System::init() {
  if (!CMyServiceSystem::init()) return false;
  removeStaleTemporaries();
  zelk::serverMetrics().started(zelk::toUtf8(_version), zelk::time(nullptr));
  // Before the network system, whose listening tells systemd READY=1.
  if (!startHealth()) return false;
  zelk::Yield::createInstance(50)->start(this);
  m_pThread = zelk::Thread::createInstance();
  // The quick lane takes the requests that touch no database (and those of
  // types outside the catalogue, which only log); a device insert still runs
  // when its connection has gone: it is a write the peer asked for.
  Korvex_RequestQueue::Kinds kinds{
      [](const CCmdKorvexRequest& r) {
        const kx::TypeInfo* info = kx::typeInfo(r.m_type);
        return !info || !info->usesDatabase();
      },
      [](const CCmdKorvexRequest& r) { return r.m_type == 7; },
      [](const CCmdKorvexRequest& r) { return r.m_type == kx::kCancelType; }};
  m_pNetSystem = zelk::Handle_T<Korvex_NetSystem>(new Korvex_NetSystem(
      m_settings.net, {}, std::move(kinds),
      [this](const CCommandSocket& connection) { if (m_pWorkers) m_pWorkers->interruptFor(connection); },
      [this](const CCommandSocket& connection) { return m_pWorkers && m_pWorkers->cancelFor(connection); }));
  m_pNetSystem->setSpinMicros(m_settings.spinMicros);
  m_pWorkers = std::make_unique<Korvex_Workers>(m_settings, *m_pNetSystem);
  m_pWorkers->start();
  if (m_settings.workers > 1 && m_settings.answerCheapAtOnce)
    m_pNetSystem->setAnswerAtOnce([workers = m_pWorkers.get()](const zelk::Handle_T<CCommandSocket>& connection,
                                                               const zelk::SharedPtr<CCmdKorvexRequest>& request) {
      return workers->answerAtOnce(connection, request);
    });
  m_nightly.bind([this] {
    return m_pWorkers->runOnWorker([](Korvex_QueryFromDB& db) {
      const bool counted = db.Read_AsyOverviewPay();
      if (counted) db.SaveAsyDataToXml();
      return counted;
    });
  }, [] {});
  return m_pThread->start(m_pNetSystem.get());
}

bool Korvex_System::startHealth() {
  if (m_settings.metricsListen.empty()) return true;
  zelk::ListenAddress listen;
  std::string failure;
  if (!zelk::parseListenAddress(zelk::toUtf8(m_settings.metricsListen), listen, failure)) {
    zelk::Log::warning(L"Metrics Listen: %s; the metrics listener stays off",
                       zelk::StringHelper::utf8ToWide(failure));
    return true;
  }
  const zelk::String address = m_settings.net.address.empty() ? CFrameworkServerSocket::getHostName()
                                                               : m_settings.net.address;
  Korvex_Health::Setup setup{listen,
                             Korvex_DBConnection::makeConnectionString(m_settings.database.dataLinkFile, L"Korvex.udl"),
                             Korvex_DBConnection::makeConnectionString(m_settings.database.dataLinkFile,
                                                                       L"Korvex_office.udl"),
                             [this] { return Korvex_NetSystem::current() != nullptr && !isShuttingDown(); },
                             [host = zelk::toUtf8(address), configured = m_settings.net.port] {
                               const Korvex_NetSystem* net = Korvex_NetSystem::current();
                               const uint16_t port = net ? net->listeningPort() : configured;
                               return host + ":" + std::to_string(port);
                             }};
  m_pHealth = std::make_unique<Korvex_Health>(std::move(setup));
  if (!m_pHealth->start(failure)) {
    zelk::Log::error(L"cannot listen for /healthz, /readyz and /metrics on %s: %s", m_settings.metricsListen,
                     zelk::StringHelper::utf8ToWide(failure));
    m_pHealth.reset();
    return false;
  }
  zelk::Log::message(L"/healthz, /readyz and /metrics on http://%s/", m_settings.metricsListen);
  return true;
}

void Korvex_System::exit() {
  if (m_pHealth) m_pHealth->stop();
  CMyServiceSystem::exit();
}

void Korvex_System::reportDatabaseState() {
  if (!m_pWorkers) return;
  const Korvex_Workers::DatabaseState up = m_pWorkers->databaseState();
  const int state = (up.statistics ? 0 : 1) | (up.office ? 0 : 2);
  if (state == m_iDatabaseState) return;
  m_iDatabaseState = state;
  static const char* const kTexts[] = {"serving", "serving; the statistics database is down, its queries fail",
                                       "serving; the office database is down, logins and card queries fail",
                                       "serving; both databases are down, queries fail"};
  zelk::serviceStatus(kTexts[state]);
}

// Saves that a crash cut short leave their temporary files beside the data
// files; nothing else would ever remove them.
void Korvex_System::removeStaleTemporaries() {
  for (const wchar_t* name : {L"QueryCondition.xml", L"AsyData.xml"}) {
    const zelk::String path = DataFilePath(name);
    const int removed = zelk::removeStaleTemporaries(zelk::toUtf8(path));
    if (removed > 0) zelk::Log::message(L"removed %d stale temporary files of %s", removed, path);
  }
}

void Korvex_System::onTick(unsigned elapsed) {
  CMyServiceSystem::onTick(elapsed);
  reportDatabaseState();
  m_nightly.onTick(zelk::time(nullptr));
  // A network system that could not listen has ended its thread: a server
  // that nobody can reach stops rather than run on deaf.
  if (!m_pThread->isRunning()) {
    zelk::Log::error(L"the network system is not running; shutting down");
    m_bFailed = true;
    shutdown();
  }
}
