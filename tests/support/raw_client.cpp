/*
 * Talks to a local server through a bare socket, so a test controls the bytes sent and sees those
 * that come back. Sending loops until the buffer is gone, and reading goes through readExactly(),
 * which readFrame() calls once for the header and once for the body. Waits for input are cut into
 * short polls against a deadline of kPatience.
 */
#include "tests/support/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "framework/frame_codec.h"

namespace kxtest {

namespace {
using Clock = std::chrono::steady_clock;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
}  // namespace

bool acceptsConnections(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

RawClient::RawClient(uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a = loopback(port);
  m_bConnected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The system picks the local port while connecting, so it has to be asked for afterwards;
  // peerName() is built from it.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len);
  m_localPort = ntohs(local.sin_port);
}

void RawClient::sendBytes(const Bytes& b) {
  size_t at = 0;
  while (at < b.size()) {
    // send may take just part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a signal that would end the test program.
    ssize_t n = ::send(m_fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "send failed";
    at += static_cast<size_t>(n);
  }
}

void RawClient::sendCommand(const CCmdHead& cmd) {
  Bytes b;
  ASSERT_TRUE(zelk::EncodeFrame(cmd, b));
  sendBytes(b);
}

std::optional<ReceivedFrame> RawClient::readFrame() {
  // The header is a 4-byte length and a 2-byte id. The length counts the id but not itself, so 10
  // announces 8 bytes of body.
  Bytes head(6);
  if (!readExactly(head.data(), 6)) return std::nullopt;
  uint32_t length;
  uint16_t id;
  std::memcpy(&length, head.data(), 4);
  std::memcpy(&id, head.data() + 4, 2);
  ReceivedFrame f{id, Bytes(length - 2)};
  if (!readExactly(f.body.data(), f.body.size())) return std::nullopt;
  return f;
}

bool RawClient::waitClosedByServer() {
  uint8_t b[4096];
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(m_fd, b, sizeof b, 0);
    // 0 is an orderly end and -1 a reset; data that arrives before either is read and dropped.
    if (n <= 0) return true;
  }
  return false;
}

void RawClient::close() {
  if (m_fd >= 0) ::close(m_fd);
  // Makes a second close() harmless, such as the destructor's after a test closed the client
  // itself.
  m_fd = -1;
}

bool RawClient::readExactly(uint8_t* p, size_t n) {
  const auto deadline = Clock::now() + kPatience;
  while (n > 0) {
    pollfd pfd{m_fd, POLLIN, 0};
    if (Clock::now() > deadline) return false;
    if (::poll(&pfd, 1, 100) <= 0) continue;
    ssize_t got = ::recv(m_fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace kxtest
