// The KorvexSvr instances behind the console (ServerHost with several
// host:port). Each new session tries them in turn, starting one further
// along the list than the session before, and takes the first that answers:
// sessions spread over the servers that are up. A server that did not answer
// is tried after the others for the next DownFor (it is skipped at login,
// and the sessions do not bunch on the server after it); a session keeps its
// server until it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "tools/web/web_settings.h"

namespace kx::web {

class ServerPool {
 public:
  static constexpr std::chrono::seconds kDownFor{30};

  explicit ServerPool(std::vector<ServerAddress> servers);

  // The servers, by index, in the order the next session tries them. Thread safe.
  std::vector<size_t> nextOrder();
  const ServerAddress& at(size_t index) const { return m_vecServers[index]; }
  size_t size() const { return m_vecServers.size(); }
  // What a login found: the server answered, or did not. Thread safe.
  void answered(size_t index);
  void failed(size_t index);

 private:
  const std::vector<ServerAddress> m_vecServers;
  std::mutex m_lock;
  size_t m_iNext = 0;                                            // under m_lock
  std::vector<std::chrono::steady_clock::time_point> m_vecDownUntil;  // under m_lock
};

}  // namespace kx::web
