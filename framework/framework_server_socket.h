// The listening socket: accepts connections, keeps every open connection
// in its care, and keeps the identified framework peers in a dictionary
// keyed by uuid. A System task: started on the network system, it lives on
// the thread of its io_context, and everything here is "in loop" there.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "framework/command_socket.h"
#include "framework/zelk_system.h"

class CFrameworkServerSocket : public zelk::System::Task {
 public:
  // address: an IP address or a host name (its first IPv4 address is used).
  // peerKey: the key an identifying peer must present; empty: none is accepted.
  CFrameworkServerSocket(asio::io_context& io, const zelk::String& address, uint16_t port,
                         const zelk::String& peerKey = zelk::String());

  const zelk::String& address() const { return m_strAddress; }
  uint16_t port() const { return m_uPort; }
  // The port listened on, the system's choice when listen() was given 0; 0
  // before listen() succeeded. Thread safe.
  uint16_t listeningPort() const { return m_uListeningPort.load(std::memory_order_acquire); }
  // The key identifying peers must present. Never logged.
  const zelk::String& peerKey() const { return m_strPeerKey; }
  // The unsent-bytes limit of every connection accepted from now on (CCommandSocket::setMaxUnsentBytes).
  void setMaxUnsentBytes(size_t bytes) { m_uMaxUnsentBytes = bytes; }

  // Binds the address on port, listens with backlog and starts accepting.
  // False, with an error line, when that fails. In loop.
  bool listen(uint16_t port, int backlog);
  // Takes connection, built by the accept hook, into the framework's care:
  // it gets the accepted socket and starts reading. False outside the hook. In loop.
  bool accept(const zelk::Handle_T<CFrameworkClientSocket>& connection);
  // Closes the listening socket; connections stay open. Idempotent. In loop.
  virtual void close();
  // The OS handle of the listening socket, -1 when closed. Thread safe.
  int socketHandle() const { return m_iHandle.load(std::memory_order_acquire); }

  // Called once for each connection that was lost or closed; the base
  // forgets it. In loop.
  virtual void Abandon(const zelk::Handle_T<CFrameworkClientSocket>& connection);
  // Enters an identified connection under its uuid. In loop.
  void AddFrameworkSocket(const zelk::Handle_T<CFrameworkClientSocket>& connection);
  // Removes connection from the dictionary, when it is there under its uuid. In loop.
  void RemoveFrameworkSocket(const CFrameworkClientSocket& connection);
  // Calls visit for each identified connection in uuid order while it returns true. In loop.
  void WalkFrameworkSockets(const std::function<bool(const zelk::Handle_T<CFrameworkClientSocket>&)>& visit);
  // Number of identified connections. In loop.
  size_t frameworkSocketCount() const { return m_mapFramework.size(); }

  // Task exit (from stop): closes the listening socket and every connection. In loop.
  void exit() override;

  // The computer's host name.
  static zelk::String getHostName();

  const char* classTimeStamp() const override { return "CFrameworkServerSocket 1.0"; }

 protected:
  ~CFrameworkServerSocket() override;
  // The accept hook: builds the connection for the socket just accepted and
  // passes it to accept(). The base builds a CFrameworkClientSocket
  // without analyser.
  virtual void onAccept();

  asio::io_context& m_io;

 private:
  friend class CCommandSocket;
  void armAccept();
  void onAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket);
  // From a connection that ended.
  void connectionLost(CCommandSocket* connection);

  // Constant after construction.
  const zelk::String m_strAddress;
  const uint16_t m_uPort;
  const zelk::String m_strPeerKey;
  size_t m_uMaxUnsentBytes = 0;  // network thread
  // Network thread only, unless noted.
  std::optional<asio::ip::tcp::acceptor> m_acceptor;
  asio::steady_timer m_retryTimer;
  std::atomic<int> m_iHandle{-1};  // any thread reads
  std::atomic<uint16_t> m_uListeningPort{0};  // any thread reads
  std::optional<asio::ip::tcp::socket> m_pendingSocket;  // during the accept hook
  std::map<CCommandSocket*, zelk::Handle_T<CFrameworkClientSocket>> m_mapConnections;
  std::map<zelk::Uuid, zelk::Handle_T<CFrameworkClientSocket>> m_mapFramework;
};
