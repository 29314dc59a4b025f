#include "net/korvex_net_system.h"

#include <algorithm>
#include <chrono>

#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "net/korvex_client_socket.h"
#include "net/korvex_server_socket.h"

std::atomic<Korvex_NetSystem*> Korvex_NetSystem::s_current{nullptr};

namespace {
// Framework command ids that pass a full received queue.
bool exemptFromLimit(uint16_t id) { return id == 22 || id == 114 || id == 115; }
}  // namespace

Korvex_NetSystem::Korvex_NetSystem(const NetSettings& settings, std::function<void()> wakeMain,
                                   Korvex_RequestQueue::Kinds kinds,
                                   std::function<void(const CCommandSocket&)> onClosedBusy,
                                   std::function<bool(const CCommandSocket&)> stopRunning)
    : m_settings(settings),
      m_wakeMain(std::move(wakeMain)),
      m_onClosedBusy(std::move(onClosedBusy)),
      m_stopRunning(std::move(stopRunning)),
      m_requests({settings.maxOfRecvCmdQueue, settings.maxQueuedPerConnection, settings.roundRobin, settings.spinMicros},
                 std::move(kinds)) {}

Korvex_NetSystem::~Korvex_NetSystem() {
  Korvex_NetSystem* self = this;
  s_current.compare_exchange_strong(self, nullptr);
}

Korvex_NetSystem* Korvex_NetSystem::current() { return s_current.load(std::memory_order_acquire); }

bool Korvex_NetSystem::init() {
  if (!zelk::System::init()) return false;
  m_work.emplace(m_io.get_executor());
  zelk::Yield::createInstance()->start(this);
  RequestSink sink{[this](const zelk::Handle_T<CCommandSocket>& connection,
                          const zelk::SharedPtr<CCmdKorvexRequest>& request) { PushRecvCmd(connection, request); },
                   [this](CCommandSocket& connection) { onConnectionClosed(connection); }};
  m_pServerSocket = zelk::Handle_T<Korvex_ServerSocket>(new Korvex_ServerSocket(m_io, m_settings, std::move(sink)));
  zelk::Log::message(L"启动中央控制服务器网络端口(%s:%d)", m_pServerSocket->address(),
                     static_cast<int>(m_pServerSocket->port()));
  const bool listening = m_pServerSocket->listen(m_pServerSocket->port(), 50);
  zelk::Log::whistle(listening);
  // Port=0 lets the system choose; the line above shows 0, this one the port to connect to.
  if (listening && m_pServerSocket->port() == 0)
    zelk::Log::message(L"listening on %s:%d", m_pServerSocket->address(),
                       static_cast<int>(m_pServerSocket->listeningPort()));
  if (listening && m_pServerSocket->start(this)) {
    m_uListeningPort.store(m_pServerSocket->listeningPort(), std::memory_order_release);
    s_current.store(this, std::memory_order_release);
    zelk::serviceReady();  // a service manager may now send clients our way
    return true;
  }
  m_pServerSocket->close();
  m_pServerSocket.reset();
  return false;
}

void Korvex_NetSystem::exit() {
  Korvex_NetSystem* self = this;
  s_current.compare_exchange_strong(self, nullptr);
  if (m_pServerSocket) {
    if (m_pServerSocket->socketHandle() != -1) m_pServerSocket->close();
    m_pServerSocket->stop();
    m_pServerSocket.reset();
  }
  zelk::System::exit();
  // Let the handlers of what was just closed end, so the connections they
  // hold are released here, on the network thread.
  m_work.reset();
  m_io.restart();
  m_io.poll();
}

void Korvex_NetSystem::onTick(unsigned elapsed) {
  zelk::System::onTick(elapsed);
  drainSendQueue();
}

// One round of the network between two ticks: what is ready now; else
// watch the reply flag and the sockets for the spin time; else sleep in the
// io_context until one handler has run (a socket event, a posted drain or
// wake) or ms have passed. Back in the loop, the tick sends the replies.
void Korvex_NetSystem::idle(unsigned ms) {
  if (m_io.stopped()) m_io.restart();
  if (isShuttingDown()) return;
  auto ready = [&] { return m_io.poll() > 0 || m_bSendPending.load(); };
  if (ready() || spinUntil(ready)) return;
  zelk::Log::flush();  // out of work: the lines of what was done are written before sleeping
  m_bNetSleeping.store(true);
  if (!m_bSendPending.load()) m_io.run_one_for(std::chrono::milliseconds(ms));
  m_bNetSleeping.store(false);
}

// Queued rather than a direct stop(): a wake that comes before the loop
// runs again still ends that run.
void Korvex_NetSystem::wake() {
  asio::post(m_io, [this] { m_io.stop(); });
}

void Korvex_NetSystem::PushRecvCmd(const zelk::Handle_T<CCommandSocket>& connection,
                                   const zelk::SharedPtr<CCmdKorvexRequest>& command) {
  if (!command) return;
  // Nothing of the connection ahead of it: answered here, its order is kept
  // (only a request of the quick lane may be; the others take no look).
  if (m_answerAtOnce && m_requests.quick(*command) && m_requests.idleAndOpen(connection.get()) &&
      m_answerAtOnce(connection, command))
    return;
  const uint16_t id = command->id();
  if (m_requests.cancels(*command) && connection) stopFor(connection);
  if (!m_requests.push(connection, command, exemptFromLimit(id))) {
    zelk::serverMetrics().requestsDropped.inc();
    zelk::Log::warning(L"[AS]CMD:%x被丢弃", static_cast<unsigned>(id));
    return;
  }
  if (m_wakeMain) m_wakeMain();
}

CommandEntry Korvex_NetSystem::PopRecvCmd() {
  ReceivedRequest entry = m_requests.popOldest();
  if (!entry) return {};
  return CommandEntry::received(entry.connection, entry.request);
}

// Requests of a closed connection would be answered to nobody: the reads
// are dropped, and a statement running for it is interrupted by the owner.
void Korvex_NetSystem::onConnectionClosed(CCommandSocket& connection) {
  bool running = false;
  const size_t dropped = m_requests.closed(&connection, running);
  if (dropped > 0)
    zelk::Log::message(L"connection %s closed: %d waiting requests dropped", connection.getPeerName(),
                       static_cast<int>(dropped));
  if (running && m_onClosedBusy) m_onClosedBusy(connection);
}

// The waiting ones first: one taken meanwhile starts as cancelled, and the
// running one is then the request the cancel found running.
void Korvex_NetSystem::stopFor(const zelk::Handle_T<CCommandSocket>& connection) {
  int stopped = static_cast<int>(m_requests.cancelWaiting(connection.get()));
  if (m_stopRunning && m_stopRunning(*connection)) ++stopped;
  if (auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get())) client->m_iStopped.fetch_add(stopped);  // each cancel answers for its own, read once
}

void Korvex_NetSystem::PushSendCmd(const zelk::Handle_T<CCommandSocket>& connection,
                                   const zelk::SharedPtr<CCmdKorvexReply>& command) {
  if (!command) return;
  {
    zelk::Mutex::Guard guard(m_lock);
    m_sendQueue.push_back(CommandEntry::toSend(connection, command));
  }
  // A network thread that is busy or watching finds the flag by itself; a
  // sleeping one is woken by a drain posted to its io_context (one drain on
  // its way sends everything queued before it runs). Flag and sleep state
  // sequentially consistent: of this and an idle() going to sleep, one sees
  // the other's store.
  m_bSendPending.store(true);
  if (m_bNetSleeping.load() && !m_bDrainPosted.exchange(true)) asio::post(m_io, [this] { drainSendQueue(); });
}

CommandEntry Korvex_NetSystem::PopSendCmd() {
  zelk::Mutex::Guard guard(m_lock);
  if (m_sendQueue.empty()) return {};
  CommandEntry entry = std::move(m_sendQueue.front());
  m_sendQueue.pop_front();
  return entry;
}

// All replies queued so far, taken at once: each connection's go out in
// queue order with one gathered write. A reply whose connection has closed
// is dropped without a word.
void Korvex_NetSystem::drainSendQueue() {
  m_bDrainPosted.store(false);
  m_bSendPending.store(false);
  {
    zelk::Mutex::Guard guard(m_lock);
    if (m_sendQueue.empty()) return;
    m_draining.swap(m_sendQueue);  // the queue goes on in the storage of the last drain
  }
  std::vector<CCommandSocket*>& written = m_written;  // in order of their first reply; held by the entries
  for (const CommandEntry& entry : m_draining) {
    if (!entry.command || !entry.connection || entry.connection->socketHandle() == -1) continue;
    if (entry.connection->queue(*entry.command) &&
        std::find(written.begin(), written.end(), entry.connection.get()) == written.end())
      written.push_back(entry.connection.get());
  }
  for (CCommandSocket* connection : written) connection->flush();
  written.clear();
  m_draining.clear();
}
