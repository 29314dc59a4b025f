// One connection of the server, with what the layers above keep for the tool behind it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "framework/cmd_envelope.h"
#include "framework/command_socket.h"
#include "net/korvex_login_guard.h"

// What a layer above keeps per connection (the dispatcher keeps the session).
struct ConnectionState {
  virtual ~ConnectionState() = default;
};

class Korvex_ClientSocket : public CFrameworkClientSocket {
 public:
  explicit Korvex_ClientSocket(CCmdAnalyserSocket* analyser) : CFrameworkClientSocket(analyser) {}

  // Logs the interruption of an identified peer, closes, then tells the
  // owner of the listening socket (once). Network thread.
  void close() override;
  // Calls m_onClosed, once: on close, and when the peer is lost.
  void notifyClosed() {
    if (auto onClosed = std::move(m_onClosed)) onClosed(*this);
  }
  // Called once the connection has closed. Set at accept, before any traffic.
  std::function<void(Korvex_ClientSocket&)> m_onClosed;

  const char* classTimeStamp() const override { return "Korvex_ClientSocket 1.0"; }

  // Used by whoever serves the connection's current request (one at a
  // time, handed over through the request queue); null until a layer above
  // keeps something.
  std::unique_ptr<ConnectionState> m_state;
  // The login guard of the listening socket; set before the connection
  // reads, then constant (null: logins are not guarded).
  std::shared_ptr<Korvex_LoginGuard> m_pLoginGuard;
  // Requests held behind a login that waits, so the connection's requests
  // stay in order; holding while a wait runs. Network thread only.
  std::deque<zelk::SharedPtr<CCmdKorvexRequest>> m_held;
  bool m_bHolding = false;
  // How many requests the latest cancel stopped: set by the network thread
  // as the cancel arrives, read by its answer.
  std::atomic<int> m_iStopped{0};

 protected:
  ~Korvex_ClientSocket() override;
};
