// What the console gateway's tests share: the settings of a gateway on a
// free port in front of a test server, and the read-only tool user they log
// in as beside the fixture's own. Header only: only the web_ tests link the
// gateway.
#pragma once

#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tools/web/gateway.h"
#include "tools/web/web_settings.h"

namespace kxtest {

inline kx::web::WebSettings testWebSettings(uint16_t serverPort) {
  kx::web::WebSettings s;
  s.m_iPort = 0;
  s.m_iServerPort = serverPort;
  s.m_queryTimeout = std::chrono::seconds(20);
  s.m_strStaticDir = std::string(KORVEX_SOURCE_DIR) + "/tools/web/static";
  s.m_strChartDir.clear();
  return s;
}

// Tool user "viewer" / "view-pass", authority 3: may read, may not edit.
inline void addViewer(ServerProcess& server) {
  sqliteExec(server.path("office.db"),
             "INSERT INTO backend_MemberManagement_ToolUser (Account, Password, RealName, Authority) "
             "VALUES ('viewer', 'view-pass', '查看员', '3');");
}

// A gateway of the tests on a free port, started again at will, and the HTTP
// client that speaks to it with its origin.
struct TestGateway {
  std::unique_ptr<kx::web::Gateway> m_pGateway;
  std::string m_strOrigin;

  void start(const kx::web::WebSettings& settings) {
    m_pGateway.reset();
    m_pGateway = std::make_unique<kx::web::Gateway>(settings);
    std::string error;
    ASSERT_TRUE(m_pGateway->start(error)) << error;
    m_strOrigin = "http://127.0.0.1:" + std::to_string(m_pGateway->port());
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", m_pGateway->port());
    c.set_read_timeout(30, 0);
    return c;
  }
};

}  // namespace kxtest
