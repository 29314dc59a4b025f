// A TCP proxy on loopback that forwards to a server until it is frozen,
// and then forwards nothing more, in either direction, on any connection,
// new ones included, while keeping every connection open: a database peer
// that accepts and then never answers. thaw() lets the bytes through again.
// Runs on threads of its own; stopped and joined when the object goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kxtest {

class StallingProxy {
 public:
  // Forwards 127.0.0.1:port() to 127.0.0.1:targetPort.
  explicit StallingProxy(uint16_t targetPort);
  ~StallingProxy();
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  uint16_t port() const { return m_port; }
  void freeze() { m_frozen.store(true); }
  void thaw() { m_frozen.store(false); }

 private:
  void acceptLoop();
  void pump(int client);

  const uint16_t m_target;
  uint16_t m_port = 0;
  int m_listen = -1;
  std::atomic<bool> m_frozen{false};
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::vector<std::thread> m_pumps;  // under m_lock
};

}  // namespace kxtest
