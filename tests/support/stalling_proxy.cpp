/*
 * Relays TCP bytes between loopback clients and one server port, with one thread that accepts and
 * one more per accepted connection. The threads share two atomic flags: one holds traffic back,
 * the other ends the loops. Socket waits poll for 50 ms and frozen waits sleep 10 ms, so a changed
 * flag is noticed without waking a thread.
 */
#include "tests/support/stalling_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/test_env.h"

namespace kxtest {

StallingProxy::StallingProxy(uint16_t targetPort) : m_target(targetPort) {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 64) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("the proxy cannot listen");
  // The port was left at 0 for bind, so getsockname has just put the system's choice into a.
  m_port = ntohs(a.sin_port);
  m_acceptor = std::thread([this] { acceptLoop(); });
}

StallingProxy::~StallingProxy() {
  m_stop.store(true);
  // The acceptor goes first: it polls m_listen and adds to m_pumps, so the descriptor can be
  // closed and the list walked only once it has ended.
  if (m_acceptor.joinable()) m_acceptor.join();
  ::close(m_listen);
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& t : m_pumps) t.join();
}

void StallingProxy::acceptLoop() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(m_listen, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard<std::mutex> guard(m_lock);
    m_pumps.emplace_back([this, client] { pump(client); });
  }
}

// Both directions of one connection; while frozen nothing is read, so
// nothing moves (a connection accepted while frozen reaches the server
// only once thawed).
void StallingProxy::pump(int client) {
  while (m_frozen.load() && !m_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int server = connectLoopback(m_target);
  if (server < 0) {
    ::close(client);
    return;
  }
  char buffer[16384];
  while (!m_stop.load()) {
    if (m_frozen.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, 50) <= 0) continue;
    bool closed = false;
    for (int i = 0; i < 2 && !closed; ++i) {
      // poll reports POLLHUP and POLLERR unasked; the read below then returns 0 or -1 and ends the
      // connection.
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      const int to = i == 0 ? server : client;
      // write may take only part: of 16384 bytes read, 10000 may go first and 6384 on the next
      // turn.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
        if (w <= 0) {
          closed = true;
          break;
        }
        done += w;
      }
    }
    if (closed) break;
  }
  ::close(client);
  ::close(server);
}

}  // namespace kxtest
