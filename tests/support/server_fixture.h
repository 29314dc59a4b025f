// A real KorvexSvr process in a temporary server folder: its own copy of
// the executable (data files are found beside it), an ini with Port=0 (the
// system chooses a free port, which the server logs), the demo folder's
// data files, and SQLite databases the test fills. The process is stopped
// and the folder removed when the fixture goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_env.h"
#include "tools/client/korvex_client.h"

namespace kxtest {

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();

  std::string folder() const { return m_dir.path().string(); }
  // The port the server listens on: known once start() returned (or from
  // usePort()); 0 before.
  uint16_t port() const { return m_port; }
  // Listens on this port instead of one the system chooses. Before start.
  void usePort(uint16_t port) { m_port = port; }
  std::string path(const std::string& name) const { return m_dir.file(name).string(); }

  // Ini lines appended to the given section before start ("Key=Value").
  void setIni(const std::string& section, const std::string& line);
  void writeFile(const std::string& name, const std::string& content);
  std::string readFile(const std::string& name) const;
  void removeFile(const std::string& name);

  // Starts the server and waits until it accepts connections; port() then
  // holds the port it listens on.
  void start();
  // Starts the server without waiting for anything.
  void launch();
  // Waits (bounded) for the server to end by itself; its exit code, or -1 when it still runs.
  int waitForExit(int timeoutMs = 10000);
  // Sends the signal and waits for the exit; the exit code (128+n when killed).
  int stop(int sig = 15);
  bool running();
  pid_t pid() const { return m_pid; }
  // Everything the server wrote to standard error so far.
  std::string log() const;
  // The log once the server has written what it buffered: the server writes
  // its lines when it runs out of work or within 100 ms, so this waits
  // (bounded) until the log has not grown for longer than that.
  std::string settledLog() const;
  // Waits (bounded) until the log contains text; false when it never does.
  bool waitForLog(const std::string& text, int timeoutMs = 10000) const;

  // A connected client; logged in as the fixture's tool user when login is true.
  void connect(kx::KorvexClient& client, bool login = true);

  // The office database holds this tool user (authority 5).
  static constexpr const char* kAccount = "tester";
  static constexpr const char* kPassword = "s3cret-pass";

 private:
  std::string iniText() const;
  TempDir m_dir;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
  std::vector<std::pair<std::string, std::string>> m_ini;
};

}  // namespace kxtest
