// What the console gateway's tests share: the settings of a gateway on a
// free port in front of a test server, and the read-only tool user they log
// in as beside the fixture's own. Header only: only the web_ tests link the
// gateway.
#pragma once

#include <string>

#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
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

}  // namespace kxtest
