// A client of the bench server, logged in as the demo tool user.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace kxbench
