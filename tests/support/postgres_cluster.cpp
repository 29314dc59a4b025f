/*
 * Runs a private PostgreSQL server in a temporary folder for as long as a test needs it. The first
 * start() creates the cluster, its role and its database; later ones bring the same folder, port
 * and password up again after stop() or kill(). The PostgreSQL programs are run through
 * runProgram(), which sends their output to a file in that folder, and a failing status becomes an
 * exception. m_bRunning records whether the server is up and decides whether start(), stop(),
 * kill() and psql() may act, while an empty m_folder means that nothing has been created yet.
 */
#include "tests/support/postgres_cluster.h"

#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "tests/support/log_archive.h"
#include "tests/support/test_env.h"

namespace kxtest {

namespace {

namespace fs = std::filesystem;

const std::string kBin = "/usr/lib/postgresql/15/bin";
const std::string kDriver = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("PostgreSQL test cluster: " + what); }

using Output = ProgramOutput;

Output runChecked(const std::vector<std::string>& command, const std::string& outputFile) {
  Output out = runProgram(command, outputFile);
  if (out.status != 0) {
    std::string line;
    for (const std::string& a : command) line += a + " ";
    fail(line + "exited with " + std::to_string(out.status) + ":\n" + out.text);
  }
  return out;
}

// The alphabet has 36 characters, matching the remainder 0 to 35. It holds no quote and no
// semicolon, because the password is put unescaped into an SQL literal and into a connection
// string where a semicolon ends the value.
std::string randomPassword() {
  std::random_device rd;
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out = "Kx-";
  for (int i = 0; i < 24; ++i) out.push_back(digits[rd() % 36]);
  return out;
}

}  // namespace

// PostgreSQL refuses to run as root, so under root the command is handed to runuser; any other
// user runs it directly. The output file is emptied on each call, so calls that share one must not
// overlap.
ProgramOutput runProgram(const std::vector<std::string>& command, const std::string& outputFile, bool asServerUser) {
  std::vector<std::string> argv;
  if (asServerUser && geteuid() == 0) argv = {"runuser", "-u", "postgres", "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  // These pointers lead into the strings of argv, which must not change from here on. The closing
  // null marks the end of the list for execvp().
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Opened before the fork, under the test's own user, so the server's user needs no right to
  // create the file. Close-on-exec drops this descriptor in the new program, while the copies made
  // by dup2() stay open.
  const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot write " + outputFile);
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  // The child has an empty input, so a program that asks a question does not hang. It moves to the
  // root folder because the server's user may have no access to the test's working folder. It
  // leaves by _exit(), which skips the exit handlers and buffered output inherited from the test.
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (chdir("/") != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  ::close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Read only after the program has ended, so a process it leaves running cannot hold up the
  // reading, as it could with a pipe.
  std::ifstream in(outputFile);
  std::stringstream text;
  text << in.rdbuf();
  // A program ended by a signal reports 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

namespace {

// unixODBC reads its driver list once per process, from the folder named
// by ODBCSYSINI: one folder for the process, with psqlODBC's logging off
// (the system's entry writes a log file per process).
class OdbcConfig {
 public:
  // The section name must match the Driver value in initString(). The variables have to be set
  // before the process first uses ODBC. ODBCINI names an empty file, so the user's own data
  // sources play no part.
  OdbcConfig() {
    std::ofstream(m_dir.file("odbcinst.ini")) << "[PostgreSQL Unicode]\nDescription=PostgreSQL (tests)\nDriver="
                                               << kDriver << "\nDebug=0\nCommLog=0\nUsageCount=1\n";
    std::ofstream(m_dir.file("odbc.ini")) << "";
    setenv("ODBCSYSINI", m_dir.path().c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", m_dir.file("odbc.ini").c_str(), 1);
  }

 private:
  TempDir m_dir{"korvex_odbc"};
};

}  // namespace

// The static object is built by the first call and lives until the program ends; further calls
// change nothing.
void useTestOdbcConfig() { static OdbcConfig config; }

// An exception leaving a destructor would end the whole test program, so a failed stop is
// swallowed. The body runs before the members are destroyed, so the server is stopped while m_dir
// still exists.
PostgresCluster::~PostgresCluster() {
  try {
    if (m_bRunning) stop();
  } catch (...) {
  }
}

void PostgresCluster::create() {
  for (const char* program : {"initdb", "pg_ctl", "postgres", "psql"})
    if (!fs::exists(kBin + "/" + program))
      fail(kBin + "/" + program + " is missing: install postgresql-15 (the test script does)");
  if (!fs::exists(kDriver)) fail(kDriver + " is missing: install odbc-postgresql");
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    const passwd* pw = getpwnam("postgres");
    if (!pw) fail("running as root, but there is no user postgres to run the server");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  useTestOdbcConfig();

  m_dir.emplace("korvex_pg");
  m_folder = m_dir->path().string();
  fs::create_directory(m_folder + "/sock");
  // The server's user has to own the folder to create the data folder in it. Without root, both
  // ids are the test's own and the call changes nothing.
  if (chown(m_folder.c_str(), uid, gid) != 0 || chown((m_folder + "/sock").c_str(), uid, gid) != 0)
    fail("cannot hand " + m_folder + " to the server's user");
  m_password = randomPassword();
  noteSecret(m_password);
  m_port = freePort();

  // Connections over the Unix socket need no password, which the psql calls here rely on; those
  // over TCP must give it, so the tests' ODBC connections really log in.
  runChecked({kBin + "/initdb", "-D", m_folder + "/data", "-U", "postgres", "-E", "UTF8", "--locale=C",
              "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"},
             m_folder + "/initdb.out");
  startServer();
  const std::string socket = m_folder + "/sock";
  const std::string port = std::to_string(m_port);
  // Connects to the database postgres, as the new one does not exist yet. The statements are
  // separate -c options because CREATE DATABASE cannot run inside a transaction block.
  runChecked({kBin + "/psql", "-h", socket, "-p", port, "-U", "postgres", "-d", "postgres", "-v", "ON_ERROR_STOP=1",
              "-c", std::string("CREATE ROLE ") + kUser + " LOGIN PASSWORD '" + m_password + "'",
              "-c", std::string("CREATE DATABASE ") + kDatabase + " OWNER " + kUser + " ENCODING 'UTF8'"},
             m_folder + "/psql.out");
  // The schema's text columns are citext (letter case ignored, as on SQL Server).
  runChecked({kBin + "/psql", "-h", socket, "-p", port, "-U", "postgres", "-d", kDatabase, "-v", "ON_ERROR_STOP=1",
              "-c", "CREATE EXTENSION IF NOT EXISTS citext"},
             m_folder + "/psql.out");
  m_udlPath = writeUdl("Korvex.udl", initString(m_password));
}

std::string PostgresCluster::initString(const std::string& password) const {
  return "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(m_port) +
         ";Database=" + kDatabase + ";Uid=" + kUser + ";Pwd=" + password;
}

std::string PostgresCluster::writeUdl(const std::string& name, const std::string& initString) const {
  const std::string path = m_folder + "/" + name;
  std::ofstream(path, std::ios::binary) << "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                        << initString << "\r\n";
  return path;
}

// Returns once the server accepts connections, or fails after 60 seconds. Without fsync a crash of
// the machine could damage the data, but killed server processes do not lose what they had already
// handed to the kernel.
void PostgresCluster::startServer() {
  const std::string options = "-k " + m_folder + "/sock -p " + std::to_string(m_port) +
                              " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off";
  try {
    runChecked({kBin + "/pg_ctl", "-D", m_folder + "/data", "-l", m_folder + "/server.log", "-w", "-t", "60", "-o",
                options, "start"},
               m_folder + "/pg_ctl.out");
  } catch (const std::runtime_error& e) {  // the server's own words say why
    std::ifstream log(m_folder + "/server.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    // Keeps the last 1500 bytes: a log of 4000 is quoted from byte 2500, a shorter one whole.
    fail(std::string(e.what()) + "\nserver.log ends:\n" + text.substr(text.size() > 1500 ? text.size() - 1500 : 0));
  }
  m_bRunning = true;
}

void PostgresCluster::start() {
  if (m_bRunning) return;
  if (m_folder.empty())
    create();
  else
    startServer();
}

// An immediate stop drops open connections and writes no closing checkpoint, so the next start
// recovers from the write-ahead log. The folder and port are kept.
void PostgresCluster::stop() {
  if (!m_bRunning) return;
  runChecked({kBin + "/pg_ctl", "-D", m_folder + "/data", "-m", "immediate", "-w", "stop"}, m_folder + "/pg_ctl.out");
  m_bRunning = false;
}

void PostgresCluster::kill() {
  if (!m_bRunning) return;
  std::ifstream lock(m_folder + "/data/postmaster.pid");
  pid_t postmaster = 0;
  lock >> postmaster;
  if (postmaster <= 0) fail("no postmaster.pid in " + m_folder + "/data");
  // The postmaster's children, found by their parent in /proc.
  std::vector<pid_t> victims{postmaster};
  // All children are collected before the first signal: once the postmaster is dead they get
  // another parent and could no longer be recognised.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A line looks like "1234 (postgres) S 1200 ...". The name may itself contain spaces and
    // brackets, so the last bracket is the one that counts, and the state and the parent's pid
    // follow two characters later. A process that ended meanwhile gives an empty line and is
    // skipped.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == postmaster) victims.push_back(static_cast<pid_t>(std::stol(name)));
  }
  for (pid_t p : victims) ::kill(p, SIGKILL);
  // Gone, or a zombie that nobody has reaped yet: either holds nothing of the cluster.
  auto alive = [](pid_t p) {
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 3000 && std::any_of(victims.begin(), victims.end(), alive); ++i) usleep(10000);  // at most 30 s
  // The lock files of a dead postmaster: a zombie's pid would still pass for a running server.
  const std::string socket = m_folder + "/sock/.s.PGSQL." + std::to_string(m_port);
  for (const std::string& file : {m_folder + "/data/postmaster.pid", socket + ".lock", socket}) fs::remove(file);
  m_bRunning = false;
}

void PostgresCluster::restart() {
  stop();
  start();
}

std::string PostgresCluster::runSql(const std::string& sql) const { return psql("-c", sql); }

std::string PostgresCluster::runSqlFile(const std::string& path) const { return psql("-f", path); }

// With -At the answer is bare values, so a count comes back as "4" and can be parsed directly.
// ON_ERROR_STOP makes a failing script file end with an error status, which then throws. Error
// output shares the file, so notices and warnings would become part of the returned text.
std::string PostgresCluster::psql(const std::string& how, const std::string& what) const {
  if (!m_bRunning) fail("psql while the server is stopped");
  Output out = runChecked({kBin + "/psql", "-h", m_folder + "/sock", "-p", std::to_string(m_port), "-U", kUser, "-d",
                           kDatabase, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", how, what},
                          m_folder + "/psql.out");
  while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r')) out.text.pop_back();
  return out.text;
}

}  // namespace kxtest
