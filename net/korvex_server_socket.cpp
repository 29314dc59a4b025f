#include "net/korvex_server_socket.h"

#include "framework/zelk_log.h"
#include "net/korvex_client_socket.h"

namespace {

zelk::String listeningAddress(const NetSettings& settings) {
  return settings.address.empty() ? CFrameworkServerSocket::getHostName() : settings.address;
}

}  // namespace

Korvex_ServerSocket::Korvex_ServerSocket(asio::io_context& io, const NetSettings& settings, RequestSink sink)
    : CFrameworkServerSocket(io, listeningAddress(settings), settings.port, settings.peerKey), m_sink(std::move(sink)) {
  m_analyser.Install(CCmdKorvexRequest().id(), CCmdKorvexRequest_ProcessSocket, &Korvex_ServerSocket::OnRecvRequest,
                     this, 0);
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
  auto* client = new Korvex_ClientSocket(&m_analyser);
  if (m_sink.onClosed) client->m_onClosed = [onClosed = m_sink.onClosed](Korvex_ClientSocket& c) { onClosed(c); };
  accept(zelk::Handle_T<CFrameworkClientSocket>(client));
}

void Korvex_ServerSocket::OnRecvRequest(CCommandSocket& connection, CCmdHead& command, void* listeningSocket, intptr_t) {
  auto* decoded = dynamic_cast<CCmdKorvexRequest*>(&command);
  auto* self = static_cast<Korvex_ServerSocket*>(listeningSocket);
  if (!decoded || !self || !self->m_sink.onRequest) return;
  zelk::SharedPtr<CCmdKorvexRequest> copy(new CCmdKorvexRequest());
  *copy = *decoded;
  self->m_sink.onRequest(zelk::Handle_T<CCommandSocket>(&connection), copy);
}

void Korvex_ServerSocket::Abandon(const zelk::Handle_T<CFrameworkClientSocket>& connection) {
  // A peer that went away is closed as surely as one the server closed.
  if (auto* client = dynamic_cast<Korvex_ClientSocket*>(connection.get())) client->notifyClosed();
  if (connection && connection->isIdentified()) {
    zelk::Log::warning(L"丢失服务器 \"%s\" %s:%d", connection->GetServerName(), connection->GetIP(),
                       static_cast<int>(connection->GetPort()));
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
