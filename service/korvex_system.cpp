#include "service/korvex_system.h"

#include "datafiles/data_file.h"
#include "proto/catalogue.h"
#include "service/korvex_workers.h"
#include "framework/atomic_file.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"
#include "net/korvex_net_system.h"

Korvex_System::Korvex_System(const ServerSettings& settings) : CMyServiceSystem(24), m_settings(settings) {
  setSpinMicros(settings.spinMicros);
}

// The database connections end with the process; the network system is
// released first, then its thread, which shuts it down and joins it.
Korvex_System::~Korvex_System() {
  if (m_pWorkers) m_pWorkers->stop();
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
      [](const CCmdKorvexRequest& r) { return r.m_type == 7; }};
  m_pNetSystem = zelk::Handle_T<Korvex_NetSystem>(new Korvex_NetSystem(
      m_settings.net, {}, std::move(kinds),
      [this](const CCommandSocket& connection) { if (m_pWorkers) m_pWorkers->interruptFor(connection); }));
  m_pNetSystem->setSpinMicros(m_settings.spinMicros);
  m_pWorkers = std::make_unique<Korvex_Workers>(m_settings, *m_pNetSystem);
  m_pWorkers->start();
  m_nightly.bind([this] {
    return m_pWorkers->runOnWorker([](Korvex_QueryFromDB& db) {
      const bool counted = db.Read_AsyOverviewPay();
      if (counted) db.SaveAsyDataToXml();
      return counted;
    });
  }, [] {});
  return m_pThread->start(m_pNetSystem.get());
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
  m_nightly.onTick(zelk::time(nullptr));
  // A network system that could not listen has ended its thread: a server
  // that nobody can reach stops rather than run on deaf.
  if (!m_pThread->isRunning()) {
    zelk::Log::error(L"the network system is not running; shutting down");
    m_bFailed = true;
    shutdown();
  }
}
