// A blocking TCP client on a plain POSIX socket, for tests that need the
// bytes themselves (frames the client library would never send, a server
// closing on them). Every read is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/cmd_envelope.h"

namespace kxtest {

using Bytes = std::vector<uint8_t>;
// Upper bound of every wait; never reached when all is well.
inline constexpr auto kPatience = std::chrono::seconds(20);

// Whether a connection to 127.0.0.1:port is accepted now.
bool acceptsConnections(uint16_t port);

struct ReceivedFrame {
  uint16_t id;
  Bytes body;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port (connected() tells whether it worked).
  explicit RawClient(uint16_t port);
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return m_bConnected; }
  // "127.0.0.1:port" as the server names this client.
  std::wstring peerName() const { return L"127.0.0.1:" + std::to_wstring(m_localPort); }

  // Sends every byte; a failure fails the test.
  void sendBytes(const Bytes& b);
  // Sends the command as one frame.
  void sendCommand(const CCmdHead& cmd);
  // The next frame, or nothing when the connection ends (or nothing comes in time).
  std::optional<ReceivedFrame> readFrame();
  // True when the server closes the connection (end of stream or reset) in time.
  bool waitClosedByServer();
  void close();

 private:
  bool readExactly(uint8_t* p, size_t n);
  int m_fd = -1;
  bool m_bConnected = false;
  uint16_t m_localPort = 0;
};

}  // namespace kxtest
