// The listening socket of the server: one Korvex_ClientSocket per tool
// connection, every decoded request into the network system's received
// queue, and a notice to the other identified peers when one is lost.
// Network thread only.
#pragma once

#include <functional>
#include <memory>

#include "framework/cmd_analyser.h"
#include "framework/framework_server_socket.h"
#include "net/korvex_login_guard.h"
#include "net/net_settings.h"

// Where the listening socket hands what its connections bring. Called on
// the network thread.
struct RequestSink {
  // A decoded request of a connection.
  std::function<void(const zelk::Handle_T<CCommandSocket>&, const zelk::SharedPtr<CCmdKorvexRequest>&)> onRequest;
  // A connection has closed.
  std::function<void(CCommandSocket&)> onClosed;
};

class Korvex_ServerSocket : public CFrameworkServerSocket {
 public:
  // Address (empty: the host name), port and peer key from the settings;
  // installs the request decoder; decoded requests and closings go to sink.
  Korvex_ServerSocket(asio::io_context& io, const NetSettings& settings, RequestSink sink);

  // Logs and announces a lost identified peer, then lets the base forget it.
  void Abandon(const zelk::Handle_T<CFrameworkClientSocket>& connection) override;

  // Analyser callback of the request envelope: queues a copy of it.
  static void OnRecvRequest(CCommandSocket& connection, CCmdHead& command, void* listeningSocket, intptr_t);

  const char* classTimeStamp() const override { return "Korvex_ServerSocket 1.0"; }

 protected:
  ~Korvex_ServerSocket() override;
  void onAccept() override;

 private:
  // Queues a request, or holds it (and the ones behind it) while a guarded
  // login waits. Network thread.
  void Route(const zelk::Handle_T<CCommandSocket>& connection, const zelk::SharedPtr<CCmdKorvexRequest>& request);
  // The wait of a held login is over: routes what was held, in order.
  void Release(const zelk::Handle_T<CCommandSocket>& connection);

  CCmdAnalyserSocket m_analyser;  // constant once listening
  const RequestSink m_sink;       // constant after construction
  // Shared with every connection, which the dispatcher tells the outcome of its logins.
  const std::shared_ptr<Korvex_LoginGuard> m_pLoginGuard;
};
