// A client of the bench server, logged in as the demo tool user.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_server.h"

#include "proto/records.h"
#include "tools/client/korvex_client.h"

namespace kxbench {

// Connects c to the server on port (long waits: replies over large data sets)
// and logs in; false when the login is refused.
inline bool connectAsDemo(kx::KorvexClient& c, uint16_t port) {
  c.connect("127.0.0.1", port, std::chrono::seconds(600));
  KX_Login_Request login;
  login.m_strAccount = L"demo";
  login.m_strPassword = L"korvex-demo";
  return c.call<KX_Login_Reply>(13, login).m_bSuccess;
}

// Servers under comparison (two builds, say), each over the same files and
// logged in as the demo tool user on one connection.
struct Servers {
  std::vector<std::string> names;
  std::vector<std::unique_ptr<BenchServer>> processes;
  std::vector<std::unique_ptr<kx::KorvexClient>> clients;
};

// Starts each program with files (TZ Asia/Shanghai); false, with a line on
// standard error, when one did not start or refused the login.
inline bool startServers(const std::vector<std::string>& programs, const std::map<std::string, std::string>& files,
                         Servers& out) {
  for (const std::string& program : programs) {
    out.names.push_back(program);
    out.processes.push_back(std::make_unique<BenchServer>(program, files, "Asia/Shanghai"));
    out.clients.push_back(std::make_unique<kx::KorvexClient>());
    if (!out.processes.back()->waitListening(std::chrono::seconds(30)) ||
        !connectAsDemo(*out.clients.back(), out.processes.back()->port())) {
      std::fprintf(stderr, "the server %s did not start or refused the login\n", program.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace kxbench
