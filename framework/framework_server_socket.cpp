/*
 * Accepts TCP connections and keeps two tables: the accepted connections by pointer and the
 * identified peers by uuid. A new socket waits in m_pendingSocket while the onAccept hook runs;
 * accept() moves it into a connection, which starts reading. Lost connections come back through
 * connectionLost and leave both tables. close() ends only the listening, while exit() also closes
 * the connections.
 */
#include "framework/framework_server_socket.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "framework/listen_address.h"
#include "framework/server_metrics.h"
#include "framework/zelk_log.h"

using zelk::Handle_T;

namespace {
// Pause before accepting again after a failed accept (out of descriptors,
// say), so the failure does not spin the network thread.
constexpr std::chrono::milliseconds kAcceptRetry{100};

zelk::String errorText(const asio::error_code& ec) { return zelk::StringHelper::utf8ToWide(ec.message()); }
}  // namespace

CFrameworkServerSocket::CFrameworkServerSocket(asio::io_context& io, const zelk::String& address, uint16_t port,
                                               const zelk::String& peerKey)
    : m_io(io), m_strAddress(address), m_uPort(port), m_strPeerKey(peerKey), m_retryTimer(io) {}

CFrameworkServerSocket::~CFrameworkServerSocket() { close(); }

zelk::String CFrameworkServerSocket::getHostName() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a cut name is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return L"localhost";
  return zelk::StringHelper::utf8ToWide(name);
}

bool CFrameworkServerSocket::listen(uint16_t port, int backlog) {
  using asio::ip::tcp;
  asio::ip::address address;
  std::string failure;
  if (!zelk::resolveListenHost(zelk::toUtf8(m_strAddress), address, failure)) {
    zelk::Log::error(L"cannot resolve the listening address %s: %s", m_strAddress,
                     zelk::StringHelper::utf8ToWide(failure));
    return false;
  }
  asio::error_code ec;
  const tcp::endpoint endpoint(address, port);
  // Kept local until every step has worked, so a failure leaves m_acceptor and the handle as they
  // were. Each step runs only while ec is clear.
  tcp::acceptor acceptor(m_io);
  acceptor.open(endpoint.protocol(), ec);
  // Must come before bind; it lets a restarted server bind while old connections linger in
  // TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(backlog, ec);
  if (!ec) {
    m_acceptor.emplace(std::move(acceptor));
    // With port 0 the system picks the port, so the actual one is asked for.
    m_uListeningPort.store(m_acceptor->local_endpoint(ec).port(), std::memory_order_release);
    m_iHandle.store(m_acceptor->native_handle(), std::memory_order_release);
    armAccept();
    return true;
  }
  zelk::Log::error(L"cannot listen on %s:%d: %s", zelk::StringHelper::utf8ToWide(address.to_string()),
                   static_cast<int>(port), errorText(ec));
  return false;
}

void CFrameworkServerSocket::armAccept() {
  Handle_T<CFrameworkServerSocket> self(this);
  m_acceptor->async_accept([self](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    self->onAccepted(ec, std::move(socket));
  });
}

void CFrameworkServerSocket::onAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket) {
  if (socketHandle() == -1) return;  // closed meanwhile
  if (ec) {
    zelk::Log::warning(L"accept on %s:%d failed: %s", m_strAddress, static_cast<int>(listeningPort()), errorText(ec));
    // The handle keeps the object alive through the pause. close() cancels the wait, and the check
    // in the handler covers a wait that had already ended.
    Handle_T<CFrameworkServerSocket> self(this);
    m_retryTimer.expires_after(kAcceptRetry);
    m_retryTimer.async_wait([self](const asio::error_code& waitError) {
      if (!waitError && self->socketHandle() != -1) self->armAccept();
    });
    return;
  }
  m_pendingSocket.emplace(std::move(socket));
  onAccept();
  m_pendingSocket.reset();  // a hook that did not accept drops the socket
  armAccept();
}

void CFrameworkServerSocket::onAccept() {
  // With no analyser, the default connection acts only on peer identification and drops other
  // commands.
  accept(Handle_T<CFrameworkClientSocket>(new CFrameworkClientSocket(nullptr)));
}

bool CFrameworkServerSocket::accept(const Handle_T<CFrameworkClientSocket>& connection) {
  // Also false on a second call within one hook, as the pending socket is already taken.
  if (!connection || !m_pendingSocket) return false;
  asio::ip::tcp::socket socket = std::move(*m_pendingSocket);
  m_pendingSocket.reset();
  // Entered before adopt starts reading, since connectionLost ignores a connection it cannot find.
  m_mapConnections[connection.get()] = connection;
  zelk::serverMetrics().connectionsAccepted.inc();
  zelk::serverMetrics().connections.set(static_cast<double>(m_mapConnections.size()));
  connection->setMaxUnsentBytes(m_uMaxUnsentBytes);
  connection->adopt(std::move(socket), this);
  return true;
}

void CFrameworkServerSocket::close() {
  // The aborted accept still calls onAccepted, which stops on this value instead of accepting
  // again.
  m_iHandle.store(-1, std::memory_order_release);
  asio::error_code ec;
  m_retryTimer.cancel();
  if (m_acceptor && m_acceptor->is_open()) m_acceptor->close(ec);
}

void CFrameworkServerSocket::exit() {
  close();
  // Let go first, so that closing is not reported as losing.
  auto connections = std::move(m_mapConnections);
  m_mapConnections.clear();
  m_mapFramework.clear();
  zelk::serverMetrics().connections.set(0);
  // All are detached before the first one closes; the local map keeps them alive meanwhile.
  for (auto& [raw, connection] : connections) connection->detachOwner();
  for (auto& [raw, connection] : connections) connection->close();
}

void CFrameworkServerSocket::connectionLost(CCommandSocket* connection) {
  auto it = m_mapConnections.find(connection);
  if (it == m_mapConnections.end()) return;
  // Abandon takes a reference and erases the entry that holds it->second, so it is given a
  // separate handle.
  Handle_T<CFrameworkClientSocket> held = it->second;
  Abandon(held);
}

// Forgets the connection without closing it. The dictionary entry goes too, or
// WalkFrameworkSockets would still offer it.
void CFrameworkServerSocket::Abandon(const Handle_T<CFrameworkClientSocket>& connection) {
  if (!connection) return;
  RemoveFrameworkSocket(*connection);
  m_mapConnections.erase(connection.get());
  zelk::serverMetrics().connections.set(static_cast<double>(m_mapConnections.size()));
}

void CFrameworkServerSocket::AddFrameworkSocket(const Handle_T<CFrameworkClientSocket>& connection) {
  // A later connection with the same uuid takes over the entry.
  if (connection && connection->isIdentified()) m_mapFramework[connection->GetUuid()] = connection;
}

void CFrameworkServerSocket::RemoveFrameworkSocket(const CFrameworkClientSocket& connection) {
  auto it = m_mapFramework.find(connection.GetUuid());
  // The entry may by now belong to a newer connection with this uuid, which must stay when the
  // older one goes.
  if (it != m_mapFramework.end() && it->second.get() == &connection) m_mapFramework.erase(it);
}

void CFrameworkServerSocket::WalkFrameworkSockets(
    const std::function<bool(const Handle_T<CFrameworkClientSocket>&)>& visit) {
  // A copy: a visit may change the dictionary.
  std::vector<Handle_T<CFrameworkClientSocket>> connections;
  connections.reserve(m_mapFramework.size());
  // The copied handles keep the connections alive; one removed by an earlier visit is still
  // visited.
  for (const auto& [uuid, connection] : m_mapFramework) connections.push_back(connection);
  for (const auto& connection : connections)
    if (!visit(connection)) break;
}
