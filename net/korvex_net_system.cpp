#include "net/korvex_net_system.h"

#include <chrono>

#include "framework/zelk_log.h"
#include "framework/zelk_service.h"
#include "net/korvex_server_socket.h"

std::atomic<Korvex_NetSystem*> Korvex_NetSystem::s_current{nullptr};

namespace {
// Framework command ids that pass a full received queue.
bool exemptFromLimit(uint16_t id) { return id == 22 || id == 114 || id == 115; }
}  // namespace

Korvex_NetSystem::Korvex_NetSystem(const NetSettings& settings, std::function<void()> wakeMain)
    : m_settings(settings), m_wakeMain(std::move(wakeMain)), m_iMaxOfRecvCmdQueue(settings.maxOfRecvCmdQueue) {}

Korvex_NetSystem::~Korvex_NetSystem() {
  Korvex_NetSystem* self = this;
  s_current.compare_exchange_strong(self, nullptr);
}

Korvex_NetSystem* Korvex_NetSystem::current() { return s_current.load(std::memory_order_acquire); }

bool Korvex_NetSystem::init() {
  if (!zelk::System::init()) return false;
  m_work.emplace(m_io.get_executor());
  zelk::Yield::createInstance()->start(this);
  m_pServerSocket = zelk::Handle_T<Korvex_ServerSocket>(new Korvex_ServerSocket(m_io, m_settings));
  zelk::Log::message(L"启动中央控制服务器网络端口(%s:%d)", m_pServerSocket->address(),
                     static_cast<int>(m_pServerSocket->port()));
  const bool listening = m_pServerSocket->listen(m_pServerSocket->port(), 50);
  zelk::Log::whistle(listening);
  if (listening && m_pServerSocket->start(this)) {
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

void Korvex_NetSystem::idle(unsigned ms) {
  if (m_io.stopped()) m_io.restart();
  if (isShuttingDown()) return;
  m_io.run_for(std::chrono::milliseconds(ms));
}

// Queued rather than a direct stop(): a wake that comes before the loop
// runs again still ends that run.
void Korvex_NetSystem::wake() {
  asio::post(m_io, [this] { m_io.stop(); });
}

void Korvex_NetSystem::PushRecvCmd(const zelk::Handle_T<CCommandSocket>& connection,
                                   const zelk::SharedPtr<CCmdKorvexRequest>& command) {
  if (!command) return;
  const uint16_t id = command->id();
  bool queued = false;
  {
    zelk::Mutex::Guard guard(m_lock);
    if (static_cast<int64_t>(m_recvQueue.size()) < m_iMaxOfRecvCmdQueue || exemptFromLimit(id)) {
      m_recvQueue.push_back(CommandEntry::received(connection, command));
      queued = true;
    }
  }
  if (!queued) {
    zelk::Log::warning(L"[AS]CMD:%x被丢弃", static_cast<unsigned>(id));
    return;
  }
  if (m_wakeMain) m_wakeMain();
}

CommandEntry Korvex_NetSystem::PopRecvCmd() {
  zelk::Mutex::Guard guard(m_lock);
  if (m_recvQueue.empty()) return {};
  CommandEntry entry = std::move(m_recvQueue.front());
  m_recvQueue.pop_front();
  return entry;
}

void Korvex_NetSystem::PushSendCmd(const zelk::Handle_T<CCommandSocket>& connection,
                                   const zelk::SharedPtr<CCmdKorvexReply>& command) {
  if (!command) return;
  {
    zelk::Mutex::Guard guard(m_lock);
    m_sendQueue.push_back(CommandEntry::toSend(connection, command));
  }
  // One drain on its way sends everything queued before it runs.
  if (!m_bDrainPosted.exchange(true, std::memory_order_acq_rel))
    asio::post(m_io, [this] { drainSendQueue(); });
}

CommandEntry Korvex_NetSystem::PopSendCmd() {
  zelk::Mutex::Guard guard(m_lock);
  if (m_sendQueue.empty()) return {};
  CommandEntry entry = std::move(m_sendQueue.front());
  m_sendQueue.pop_front();
  return entry;
}

// A reply whose connection has closed is dropped without a word.
void Korvex_NetSystem::drainSendQueue() {
  m_bDrainPosted.store(false, std::memory_order_release);
  for (;;) {
    CommandEntry entry = PopSendCmd();
    if (!entry.command) break;
    if (entry.connection && entry.connection->socketHandle() != -1) entry.connection->send(*entry.command);
  }
}
