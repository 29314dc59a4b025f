/*
 * Runs the real server executable as a child process in a temporary folder of its own, with its
 * own databases and settings. Settings gathered by setIni() are written out at each launch, so
 * they must be made before start(), which returns once the server accepts a connection. The
 * child's stderr goes to a file that the log methods read again on each call. m_pid is the child
 * while it is being tracked and -1 after stop() or waitForExit() has collected it.
 */
#include "tests/support/server_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "proto/records.h"
#include "tests/support/log_archive.h"
#include "tests/support/raw_client.h"
#include "tools/demodata/schema.h"

namespace fs = std::filesystem;

namespace kxtest {

namespace {
// The office tables as the demo generator and docs/schema describe them, with the fixture's tool user.
std::string officeDatabase() {
  // The account added to the schema is the one connect() logs in with, so the two must be changed
  // together.
  return demodata::schemaScript(demodata::Database::Office, demodata::Dialect::Sqlite) +
         "INSERT INTO backend_MemberManagement_ToolUser (Account, Password, RealName, Authority) "
         "VALUES ('tester', 's3cret-pass', '测试员', '5');";
}

// Inside the build folder, on the executable's file system, so the server
// can be hard-linked instead of copied.
fs::path serversFolder() {
  fs::path base = fs::path(KORVEX_BIN_DIR) / "test-servers";
  fs::create_directories(base);
  return base;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

ServerProcess::ServerProcess() : m_dir("srv", serversFolder()) {
  // A copy of the executable, so the data files beside it are this test's own.
  fs::path exe = fs::path(KORVEX_BIN_DIR) / "KorvexSvr";
  std::error_code ec;
  // A hard link needs no copying but works only within one file system; when it fails for whatever
  // reason, the executable is copied.
  fs::create_hard_link(exe, m_dir.file("KorvexSvr"), ec);
  if (ec) fs::copy_file(exe, m_dir.file("KorvexSvr"));
  for (const char* name : {"Korvex.udl", "Korvex_office.udl", "QueryCondition.xml", "QueryCurrentVersion.xml", "AsyData.xml"})
    fs::copy_file(fs::path(KORVEX_SOURCE_DIR) / "tools/serverfolder" / name, m_dir.file(name));
  sqliteExec(path("office.db"), officeDatabase());
  // Setting the version gives the statistics database a value to store without creating any table.
  sqliteExec(path("statistics.db"), "PRAGMA user_version = 1;");
  // The defaults go in first, so lines a test adds to the same section later come after them in
  // the file.
  setIni("Korvex Server", "IP=127.0.0.1");
  setIni("Database", "ReattemptTime=200");
}

ServerProcess::~ServerProcess() {
  if (m_pid > 0) stop(SIGKILL);
  // The log is read here because the folder that holds it is a member and is deleted after this
  // body.
  archiveLog("server", log());
}

void ServerProcess::setIni(const std::string& section, const std::string& line) { m_ini.emplace_back(section, line); }

// Groups the lines by section, in the order the sections were first named. Calls for A, B and A
// again give one [A] with both its lines, followed by [B].
std::string ServerProcess::iniText() const {
  std::string out;
  std::vector<std::string> sections;
  for (const auto& [s, l] : m_ini)
    if (std::find(sections.begin(), sections.end(), s) == sections.end()) sections.push_back(s);
  for (const std::string& s : sections) {
    out += "[" + s + "]\n";
    // After a first start m_port holds the port the system chose, so a later launch asks for the
    // same one.
    if (s == "Korvex Server") out += "Port=" + std::to_string(m_port) + "\n";  // 0: the system chooses
    for (const auto& [sec, line] : m_ini)
      if (sec == s) out += line + "\n";
  }
  return out;
}

void ServerProcess::writeFile(const std::string& name, const std::string& content) {
  std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
}

std::string ServerProcess::readFile(const std::string& name) const { return slurp(path(name)); }

void ServerProcess::removeFile(const std::string& name) { fs::remove(path(name)); }

std::string ServerProcess::log() const { return slurp(path("stderr.log")); }

// Returns the log once it has not grown for more than 250 ms, or as it stands after 10 seconds if
// the server keeps writing.
std::string ServerProcess::settledLog() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last = log();
  auto unchangedSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string now = log();
    // Comparing sizes is enough, because the server's output is only ever appended.
    if (now.size() != last.size()) {
      last = std::move(now);
      unchangedSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - unchangedSince > std::chrono::milliseconds(250)) {
      break;
    }
  }
  return last;
}

// Searches the whole log from the start on each pass, so a text written before the call, even by
// an earlier launch, is found at once.
bool ServerProcess::waitForLog(const std::string& text, int timeoutMs) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ServerProcess::launch() {
  writeFile("KorvexSvr.ini", iniText());
  const std::string exe = path("KorvexSvr");
  const std::string err = path("stderr.log");
  const std::string dir = folder();  // nothing is allocated between fork and exec
  m_pid = ::fork();
  if (m_pid == 0) {
    // Appending keeps the lines of earlier launches, so a restart does not lose the log that the
    // destructor archives.
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 2);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::chdir(dir.c_str());
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

// Returns -1 when there is no child or it outlives the time given. In the second case m_pid is
// kept, so the caller can wait again or call stop().
int ServerProcess::waitForExit(int timeoutMs) {
  if (m_pid <= 0) return -1;
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // The child has been collected and its id may be reused by the system, so it must not be
      // signalled again.
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ServerProcess::start() {
  // Remembered before the loop fills in m_port. On a restart the port is already known and the
  // log, which still names earlier launches, is not consulted.
  const bool chosen = m_port == 0;
  launch();
  // Ready when a connection is accepted, on the port the log names when the system chose it.
  for (int i = 0; i < 1000; ++i) {
    // Until the log names the port this yields 0, and the next pass tries again.
    if (chosen && m_port == 0) m_port = listeningPortInLog(log()).value_or(0);
    if (m_port != 0 && acceptsConnections(m_port)) return;
    // A server that has already exited will never listen, so the wait ends early and the failure
    // shows its log.
    if (!running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the server did not start listening" << (chosen ? "" : " on port " + std::to_string(m_port)) << "\n"
         << log();
}

bool ServerProcess::running() {
  if (m_pid <= 0) return false;
  int status;
  // With WNOHANG, 0 means that the child exists and has not ended.
  return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

// Sends sig and polls for the end, so a server that shuts down in order can finish its work. The
// result is its exit code, or 128 plus the signal that ended it: 137 after SIGKILL.
int ServerProcess::stop(int sig) {
  if (m_pid <= 0) return -1;
  ::kill(m_pid, sig);
  int status = 0;
  for (int i = 0; i < 3000; ++i) {  // at most 30 s, then kill
    pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) break;
    // On the last pass the server is killed and waited for without a limit, which leaves a valid
    // status for the lines below.
    if (i == 2999) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Needs a started server, since m_port is 0 until start() has learned the port. With login false
// the client stays connected but not logged in, for tests of that state.
void ServerProcess::connect(kx::KorvexClient& client, bool login) {
  client.connect("127.0.0.1", m_port, std::chrono::seconds(20));
  if (!login) return;
  KX_Login_Request req;
  req.m_strAccount = L"tester";
  req.m_strPassword = L"s3cret-pass";
  auto rep = client.call<KX_Login_Reply>(13, req);
  ASSERT_TRUE(rep.m_bSuccess) << zelk::toUtf8(rep.m_Error);
}

}  // namespace kxtest
