#include "service/korvex_system.h"

#include "datafiles/data_file.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/dispatcher.h"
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
  m_pQueryFromDB = new Korvex_QueryFromDB(threadId(), m_settings.database);
  m_pOfficialDB = new OfficialDB(threadId(), m_settings.database);
  zelk::Yield::createInstance(50)->start(this);
  m_pThread = zelk::Thread::createInstance();
  m_pNetSystem = zelk::Handle_T<Korvex_NetSystem>(new Korvex_NetSystem(m_settings.net, [this] { wake(); }));
  m_pNetSystem->setSpinMicros(m_settings.spinMicros);
  m_nightly.bind([this] { return m_pQueryFromDB->Read_AsyOverviewPay(); },
                 [this] { m_pQueryFromDB->SaveAsyDataToXml(); });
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
  m_pQueryFromDB->tick();
  m_pOfficialDB->tick();
  processCommands();
  m_nightly.onTick(zelk::time(nullptr));
  // A network system that could not listen has ended its thread: a server
  // that nobody can reach stops rather than run on deaf.
  if (!m_pThread->isRunning()) {
    zelk::Log::error(L"the network system is not running; shutting down");
    m_bFailed = true;
    shutdown();
  }
}

// Drains the received queue in arrival order, each request answered before
// the next is popped. Envelopes other than requests are dropped silently.
void Korvex_System::processCommands() {
  const DispatchServices services{
      *m_pQueryFromDB, *m_pOfficialDB,
      // Only a running network system sends.
      [](const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexReply>& reply) {
        if (Korvex_NetSystem* net = Korvex_NetSystem::current()) net->PushSendCmd(connection, reply);
      },
      [] { return zelk::time(nullptr); }};
  for (;;) {
    CommandEntry entry = m_pNetSystem->PopRecvCmd();
    if (!entry.command) break;
    if (entry.command->id() == CCmdKorvexRequest::kId) {
      zelk::SharedPtr<CCmdKorvexRequest> request = entry.asRequest();
      DispatchRequest(services, request, entry.connection);
    }
  }
}
