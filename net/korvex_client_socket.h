// One connection of the server, with what the layers above keep for the tool behind it.
#pragma once

#include <memory>

#include "framework/command_socket.h"

// What a layer above keeps per connection (the dispatcher keeps the session).
struct ConnectionState {
  virtual ~ConnectionState() = default;
};

class Korvex_ClientSocket : public CFrameworkClientSocket {
 public:
  explicit Korvex_ClientSocket(CCmdAnalyserSocket* analyser) : CFrameworkClientSocket(analyser) {}

  // Logs the interruption of an identified peer, then closes. Network thread.
  void close() override;

  const char* classTimeStamp() const override { return "Korvex_ClientSocket 1.0"; }

  // Main system thread only; null until a layer above keeps something.
  std::unique_ptr<ConnectionState> m_state;

 protected:
  ~Korvex_ClientSocket() override;
};
