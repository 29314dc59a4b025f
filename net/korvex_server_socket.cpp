#include "net/korvex_server_socket.h"

#include "framework/zelk_log.h"
#include "framework/zelk_string.h"
#include "net/korvex_client_socket.h"

namespace {

// A free function because the base class constructor needs the address before any member of this
// class exists.
zelk::String listeningAddress(const NetSettings& settings) {
  return settings.address.empty() ? CFrameworkServerSocket::getHostName() : settings.address;
}

}  // namespace

Korvex_ServerSocket::Korvex_ServerSocket(asio::io_context& io, const NetSettings& settings, RequestSink sink)
    : CFrameworkServerSocket(io, listeningAddress(settings), settings.port, settings.peerKey),
      m_sink(std::move(sink)),
      m_pLoginGuard(std::make_shared<Korvex_LoginGuard>(
          Korvex_LoginGuard::Policy{.exempt = settings.loginGuardExempt})) {
  // The this pointer installed here comes back to OnRecvRequest as its listeningSocket argument.
  m_analyser.Install(CCmdKorvexRequest().id(), CCmdKorvexRequest_ProcessSocket, &Korvex_ServerSocket::OnRecvRequest,
                     this, 0);
  // Zero passes through and means no limit. A negative value would turn into a huge size_t in the
  // cast, so it is replaced by the default: -1 gives 67108864 bytes.
  if (settings.maxUnsentBytes >= 0) {
    setMaxUnsentBytes(static_cast<size_t>(settings.maxUnsentBytes));
  } else {
    const NetSettings defaults;
    zelk::Log::warning(L"Korvex Server MaxUnsentBytes = %d is negative, using %d", settings.maxUnsentBytes,
                       defaults.maxUnsentBytes);
    setMaxUnsentBytes(static_cast<size_t>(defaults.maxUnsentBytes));
  }
}

Korvex_ServerSocket::~Korvex_ServerSocket() {
  if (socketHandle() != -1) close();
}

void Korvex_ServerSocket::onAccept() {
  zelk::Handle_T<Korvex_ClientSocket> connection(new Korvex_ClientSocket(&m_analyser));
  // The guard and the close callback are set before accept() takes the connection over. The
  // callback captures its own copy of the sink function, so it does not refer back to this object.
  connection->m_pLoginGuard = m_pLoginGuard;
  if (m_sink.onClosed) connection->m_onClosed = [onClosed = m_sink.onClosed](Korvex_ClientSocket& c) { onClosed(c); };
  accept(zelk::Handle_T<CFrameworkClientSocket>(connection.get()));
}

void Korvex_ServerSocket::OnRecvRequest(CCommandSocket& connection, CCmdHead& command, void* listeningSocket,
                                        intptr_t) {
  auto* decoded = dynamic_cast<CCmdKorvexRequest*>(&command);
  auto* self = static_cast<Korvex_ServerSocket*>(listeningSocket);
  if (!decoded || !self || !self->m_sink.onRequest) return;
  auto copy = zelk::SharedPtr<CCmdKorvexRequest>::make();
  // Type and payload as the envelope's assignment copies them; the payload
  // is taken over, the decoded request is dropped after this call.
  copy->m_type = decoded->m_type;
  copy->m_payload.buffer().swap(decoded->m_payload.buffer());
  self->Route(zelk::Handle_T<CCommandSocket>(&connection), copy);
}

// A login of a guarded address waits, or closes its connection; the
// requests behind a waiting login wait with it, so they keep their order.
void Korvex_ServerSocket::Route(const zelk::Handle_T<CCommandSocket>& connection,
                                const zelk::SharedPtr<CCmdKorvexRequest>& request) {
  if (connection->socketHandle() == -1) return;
  auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get());
  // While a login waits, every later request is held whatever its type, without asking the guard.
  if (client && client->m_bHolding) {
    client->m_held.push_back(request);
    return;
  }
  if (client && request->m_type == 13 && client->m_pLoginGuard) {
    const std::string address = Korvex_LoginGuard::addressOf(zelk::toUtf8(connection->getPeerName()));
    const Korvex_LoginGuard::Admission admission = client->m_pLoginGuard->admit(address);
    if (admission.close) {
      zelk::Log::warning(L"login from %s refused: %d failed logins of its address; connection closed",
                         connection->getPeerName(), client->m_pLoginGuard->failures(address));
      connection->close();
      return;
    }
    if (admission.delay.count() > 0) {
      client->m_held.push_back(request);
      client->m_bHolding = true;
      // The wait runs on the network thread's timer; the other connections go on.
      auto timer = std::make_shared<asio::steady_timer>(m_io, admission.delay);
      zelk::Handle_T<Korvex_ServerSocket> self(this);
      // The handler owns the timer; without that capture the timer would be destroyed at the end
      // of this block and the wait cancelled. The two handles keep the server socket and the
      // connection alive until Release has run.
      timer->async_wait([timer, self, connection](const asio::error_code&) { self->Release(connection); });
      return;
    }
  }
  m_sink.onRequest(connection, request);
}

// The flag is cleared and the list swapped out before anything is routed, because Route may start
// a new hold and fill m_held again. With login A, request b, login C and request d held, A goes
// straight to the sink without a second admission and b follows. If C is delayed, it becomes the
// new head of m_held and d queues behind it.
void Korvex_ServerSocket::Release(const zelk::Handle_T<CCommandSocket>& connection) {
  auto* client = static_cast<Korvex_ClientSocket*>(connection.get());
  client->m_bHolding = false;
  std::deque<zelk::SharedPtr<CCmdKorvexRequest>> requests;
  requests.swap(client->m_held);
  if (requests.empty() || connection->socketHandle() == -1) return;
  // The login that waited is served now; those behind it are routed anew.
  m_sink.onRequest(connection, requests.front());
  requests.pop_front();
  for (const auto& r : requests) Route(connection, r);
}

void Korvex_ServerSocket::Abandon(const zelk::Handle_T<CFrameworkClientSocket>& connection) {
  // A peer that went away is closed as surely as one the server closed.
  if (auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get())) client->notifyClosed();
  if (connection && connection->isIdentified()) {
    zelk::Log::warning(L"丢失服务器 \"%s\" %s:%d", connection->GetServerName(), connection->GetIP(),
                       static_cast<int>(connection->GetPort()));
    // Removed before the walk, so that the lost peer is not among those sent the notice.
    RemoveFrameworkSocket(*connection);
    CCmdServerFadeNotify notice;
    notice.m_kind = connection->GetKind();
    notice.m_uuid = connection->GetUuid();
    notice.m_version = connection->GetVersion();
    notice.m_serverName = connection->GetServerName();
    notice.m_address = connection->GetIP();
    notice.m_port = connection->GetPort();
    WalkFrameworkSockets([&](const zelk::Handle_T<CFrameworkClientSocket>& peer) {
      peer->send(notice);
      return true;
    });
  }
  CFrameworkServerSocket::Abandon(connection);
}
