// A plain HTTP/1.1 request to 127.0.0.1 over a POSIX socket, for the
// server's operators' endpoints. Every wait is bounded.
#pragma once

#include <cstdint>
#include <string>

namespace kxtest {

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, closed, or nothing in time)
  std::string head;
  std::string body;
};

// Sends "METHOD path HTTP/1.1" and reads the answer to the end of the connection.
HttpAnswer httpRequest(uint16_t port, const std::string& path, const std::string& method = "GET");

// Writes text to a file in dir and runs promtool check metrics on it; its
// complaint, or "" when it finds none. Fails the test when promtool is missing.
std::string promtoolComplaint(const std::string& dir, const std::string& text);

}  // namespace kxtest
