/*
 * Gives each login its own order of servers by index, and puts a server that failed behind the
 * others for kDownFor.
 */
#include "tools/web/server_pool.h"

namespace kx::web {

ServerPool::ServerPool(std::vector<ServerAddress> servers)
    : m_vecServers(std::move(servers)), m_vecDownUntil(m_vecServers.size()) {}

std::vector<size_t> ServerPool::nextOrder() {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<size_t> up, down;
  for (size_t i = 0; i < m_vecServers.size(); ++i) (m_vecDownUntil[i] > now ? down : up).push_back(i);
  std::vector<size_t> out;
  // With servers 0, 1 and 2 up and m_iNext at 4, the start is 4 % 3 = 1: order 1, 2, 0. With none
  // up the loop does not run.
  for (size_t i = 0; i < up.size(); ++i) out.push_back(up[(m_iNext + i) % up.size()]);
  out.insert(out.end(), down.begin(), down.end());
  ++m_iNext;
  return out;
}

void ServerPool::answered(size_t index) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecDownUntil[index] = {};
}

void ServerPool::failed(size_t index) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecDownUntil[index] = std::chrono::steady_clock::now() + kDownFor;
}

}  // namespace kx::web
