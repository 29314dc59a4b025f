// A throwaway PostgreSQL 15 cluster for tests: a fresh cluster in a
// temporary folder, its server on a free port of 127.0.0.1, one database
// with its own user and a random password and the citext extension the
// schema's text columns use, and a Data Link file that
// reaches it through psqlODBC. The server is stopped and the folder
// deleted when the object goes. Run as root, every PostgreSQL program runs
// as the user postgres. Not thread safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kxtest {

struct ProgramOutput {
  int status;        // the exit code, 128 + n when killed by signal n
  std::string text;  // standard output and standard error
};
// Runs command from "/" (as the user postgres when asServerUser and we are
// root), its output in outputFile: a server that the program leaves behind
// must not hold a pipe of ours.
ProgramOutput runProgram(const std::vector<std::string>& command, const std::string& outputFile,
                         bool asServerUser = true);
// Points unixODBC of this process (and the servers it starts) at a driver
// list of its own with psqlODBC as "PostgreSQL Unicode", its logging off.
void useTestOdbcConfig();

class PostgresCluster {
 public:
  PostgresCluster() = default;
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Creates the cluster on the first call, then starts the server (same port each time).
  // Throws std::runtime_error saying what is missing or what failed.
  void start();
  // Stops the server at once, as a crash would (pg_ctl stop -m immediate).
  void stop();
  // stop(), then start().
  void restart();
  // Kills the server and its backends with SIGKILL, as the kernel's OOM killer would; start() brings it back.
  void kill();
  bool running() const { return m_bRunning; }

  // The .udl file: Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=...
  const std::string& udlPath() const { return m_udlPath; }
  // Writes another .udl into the cluster folder with the init string given; returns its path.
  std::string writeUdl(const std::string& name, const std::string& initString) const;
  // The init string of udlPath() with password in place of the real one.
  std::string initString(const std::string& password) const;
  // Runs sql with psql as the database's user; the rows as psql -At prints them. Throws on failure.
  std::string runSql(const std::string& sql) const;
  // Runs the statements of a file (of any size) the same way.
  std::string runSqlFile(const std::string& path) const;

  const std::string& folder() const { return m_folder; }
  uint16_t port() const { return m_port; }
  const std::string& password() const { return m_password; }
  static constexpr const char* kDatabase = "korvex";
  static constexpr const char* kUser = "korvex_tool";

 private:
  void create();
  void startServer();
  // psql with "-c" and statements or "-f" and a file.
  std::string psql(const std::string& how, const std::string& what) const;

  std::optional<TempDir> m_dir;  // the cluster's temporary folder, made by the first start()
  std::string m_folder;          // m_dir as text for the command lines; empty before start()
  std::string m_udlPath;
  std::string m_password;
  uint16_t m_port = 0;
  bool m_bRunning = false;
};

}  // namespace kxtest
