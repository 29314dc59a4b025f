/*
 * Runs programs for the benchmarks, times them, and turns a server's log into input for the
 * sqlite3 shell. Programs that end by themselves go through runProcess; timeFamily and
 * demoDatabase build on it. BenchServer keeps its child running instead: the constructor forks it
 * with stderr sent to a file, and from that log waitListening learns the port and waitForLog sees
 * progress. The log lies in the server's folder, so it has to be read before the destructor
 * removes both.
 */
#include "bench/support/bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace kxbench {

// status is the raw wait status, not the exit code: a program that cannot be executed exits with
// 127, which arrives here as 127 * 256 = 32512. seconds runs from before the fork until the child
// is reaped, process start included.
Run runProcess(const std::vector<std::string>& argv, const std::string& stdinText) {
  int in[2];
  if (pipe(in) != 0) return {0, 0, -1};
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    // The child has to drop its own copy of the write end: while one is open, its standard input
    // never reaches an end.
    close(in[1]);
    FILE* null = fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  // write may accept only part of a long text, so done advances by what was taken. Closing in[1]
  // afterwards gives the child its end of input.
  for (size_t done = 0; done < stdinText.size();) {
    const ssize_t n = write(in[1], stdinText.data() + done, stdinText.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in[1]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss, status};
}

// Needs at least one value. An even count gives the upper of the two middle ones: for 1, 2, 3, 4
// the index is 4 / 2 = 2, so 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

double loadAverage() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

void Timing::print(const std::vector<std::string>& names) const {
  std::printf("  sqlite3 shell, statements  %8.3f s (median of %zu)\n", median(shell), shell.size());
  for (size_t i = 0; i < servers.size(); ++i)
    std::printf("  %-26s %8.3f s, %.2fx the shell (request to reply)\n", names[i].c_str(), median(servers[i]),
                median(servers[i]) / median(shell));
  std::printf("  load average %.1f\n", loadAverage());
}

Timing timeFamily(const std::string& db, int rounds, const std::string& sql, size_t servers,
                  const std::function<void(size_t)>& call) {
  Timing t;
  t.servers.resize(servers);
  for (int i = 0; i < rounds; ++i) {
    // A new shell each round, so its figure holds process start and opening db besides the
    // statements.
    t.shell.push_back(runProcess({"sqlite3", "-batch", db}, sql).seconds);
    for (size_t k = 0; k < servers; ++k) {
      const auto t0 = Clock::now();
      call(k);
      t.servers[k].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
  }
  return t;
}

std::string demoDatabase(const std::string& bin, const std::string& dir, const std::string& what,
                         const std::vector<std::string>& options) {
  fs::create_directories(dir);
  const std::string db = fs::absolute(fs::path(dir) / "statistics.db").string();
  // An existing file is taken as it is, without a look at options, so each data set needs a dir of
  // its own.
  if (fs::exists(db)) return db;
  std::printf("generating %s into %s ...\n", what.c_str(), db.c_str());
  std::fflush(stdout);
  std::vector<std::string> argv = {bin + "/korvex-demodata", "--statistics", db, "--office",
                                   (fs::path(dir) / "office.db").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  const Run g = runProcess(argv);
  if (g.status != 0) {
    std::fprintf(stderr, "korvex-demodata failed\n");
    return "";
  }
  std::printf("generated in %.0f s\n", g.seconds);
  return db;
}

// The key has to start the line. For "VmRSS:   5120 kB" stol skips the blanks after the key and
// stops at the unit, giving 5120.
long statusKiB(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return 0;
}

std::map<std::string, std::string> serverFiles(const std::string& db) {
  return {{"Korvex.udl", "[oledb]\nProvider=SQLite;Data Source=" + db + "\n"},
          {"Korvex_office.udl",
           "[oledb]\nProvider=SQLite;Data Source=" + fs::path(db).parent_path().string() + "/office.db\n"},
          {"AsyData.xml", "<AsyData><OverviewPay m_iTotalPayNumPel4=\"0\"/></AsyData>"}};
}

namespace {
sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The port of the complete line "listening on 127.0.0.1:PORT" that a server
// on Port=0 logs after its start; 0 while there is none.
uint16_t loggedPort(const std::string& log) {
  static const std::string kLine = "listening on 127.0.0.1:";
  const size_t at = log.find(kLine);
  // Without the newline the number may be half written: a log that ends in ":543" could be on its
  // way to 54321.
  if (at == std::string::npos || log.find('\n', at) == std::string::npos) return 0;
  const unsigned long port = std::strtoul(log.c_str() + at + kLine.size(), nullptr, 10);
  return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}
}  // namespace

// For the logged text a = ? AND b = '?' and the single value it's, the result is a = 'it''s' AND b
// = '?'; because the second mark stands inside quotes.
std::string loggedStatement(const fs::path& log, const std::vector<std::string>& values) {
  static const std::string kMark = "strSql = ";
  const std::string text = readAll(log);
  const size_t at = text.rfind(kMark);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at);
  if (end == std::string::npos) return "";
  const std::string sql = text.substr(at + kMark.size(), end - at - kMark.size());
  std::string out;
  size_t next = 0;
  bool quoted = false;
  for (char c : sql) {
    // A doubled quote inside a literal flips the flag twice and so leaves it as it was.
    if (c == '\'') quoted = !quoted;
    if (c != '?' || quoted) {
      out += c;
      continue;
    }
    if (next == values.size()) return "";
    out += '\'';
    for (char v : values[next++]) out += v == '\'' ? std::string("''") : std::string(1, v);
    out += '\'';
  }
  return next == values.size() ? out + ";" : "";
}

// Each early return leaves m_pid at -1, so started() is false, and the destructor still removes a
// folder that was made. started() tells only that the fork worked; waitListening shows that the
// server came up.
BenchServer::BenchServer(const fs::path& binary, const std::map<std::string, std::string>& files,
                         const std::string& tz, const std::string& iniLines, const std::vector<std::string>& env) {
  char pattern[] = "/tmp/korvex_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return;
  m_folder = pattern;
  std::error_code ec;
  fs::copy_file(binary, m_folder / "KorvexSvr", ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy %s: %s\n", binary.c_str(), ec.message().c_str());
    return;
  }
  std::ofstream(m_folder / "KorvexSvr.ini") << "[Korvex Server]\nIP=127.0.0.1\nPort=0\n" << iniLines;
  for (const auto& [name, content] : files) std::ofstream(m_folder / name, std::ios::binary) << content;
  const std::string folder = m_folder.string(), log = logPath().string(), exe = (m_folder / "KorvexSvr").string();
  std::fflush(nullptr);  // or the child's freopen writes what is buffered a second time
  m_pid = ::fork();
  if (m_pid == 0) {
    if (!tz.empty()) ::setenv("TZ", tz.c_str(), 1);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));  // a copy of the parent's, kept
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    if (!std::freopen(log.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

BenchServer::~BenchServer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // waitpid returns 0 only while the child still runs, so the loop ends once it is reaped. After
    // ten seconds SIGKILL follows, with a blocking wait.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The folder goes last, when the server has ended and can no longer write into it.
  std::error_code ec;
  if (!m_folder.empty()) fs::remove_all(m_folder, ec);
}

bool BenchServer::waitListening(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (started() && Clock::now() < deadline) {
    if (m_port == 0) m_port = loggedPort(readAll(logPath()));
    if (m_port == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(m_port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The whole log is searched on every pass, so text logged before the call counts too. With a limit
// of zero nothing is read and the answer is false.
bool BenchServer::waitForLog(const std::string& text, std::chrono::seconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (started() && Clock::now() < deadline) {
    if (readAll(logPath()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace kxbench
