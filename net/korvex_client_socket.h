// One connection of the server, with the session of the tool behind it.
#pragma once

#include "framework/command_socket.h"
#include "net/korvex_session.h"

class Korvex_ClientSocket : public CFrameworkClientSocket {
 public:
  explicit Korvex_ClientSocket(CCmdAnalyserSocket* analyser) : CFrameworkClientSocket(analyser) {}

  // Logs the interruption of an identified peer, then closes. Network thread.
  void close() override;

  const char* classTimeStamp() const override { return "Korvex_ClientSocket 1.0"; }

  // Main system thread only.
  Korvex_Session m_session;

 protected:
  ~Korvex_ClientSocket() override;
};
