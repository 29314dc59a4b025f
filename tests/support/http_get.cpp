/*
 * Fetches one HTTP answer from a local server and has promtool judge metrics text. A request goes
 * out in one send, the bytes of the answer are gathered until the peer closes or time runs out,
 * and only then are they split into status, head and body. A failure before that point returns the
 * empty answer with status 0.
 */
#include "tests/support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"

namespace kxtest {

HttpAnswer httpRequest(uint16_t port, const std::string& path, const std::string& method) {
  HttpAnswer answer;
  const int fd = connectLoopback(port);
  if (fd < 0) return answer;
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return answer;
  }
  std::string all;
  // One deadline covers the whole answer, and each poll gets just the time left, so a server that
  // trickles bytes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
  // The prefix checked above is 9 characters long, so "HTTP/1.1 200 OK" is read from "200 OK" and
  // gives 200.
  answer.status = std::atoi(all.c_str() + 9);
  answer.head = all.substr(0, end);
  answer.body = all.substr(end + 4);
  return answer;
}

std::string promtoolComplaint(const std::string& dir, const std::string& text) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "promtool is missing: scripts/deps installs it (Debian package prometheus)";
    return "promtool is missing";
  }
  const std::string in = dir + "/metrics.txt", out = dir + "/promtool.out";
  std::ofstream(in, std::ios::binary) << text;
  const int rc = std::system(("promtool check metrics < " + in + " > " + out + " 2>&1").c_str());
  std::string said = readFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  // A zero exit code is not enough: whatever promtool printed counts as a complaint too.
  if (rc == 0 && said.empty()) return "";
  return said.empty() ? "promtool failed" : said;
}

}  // namespace kxtest
