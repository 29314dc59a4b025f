// A KorvexSvr process for the benchmarks: a copy of the executable in a
// temporary folder of its own, with an ini on loopback and the files a
// benchmark gives. Stopped and removed when the object goes. It listens on
// Port=0, the port the system gives it: a port found free and released
// first could be taken by another process on a shared machine before the
// server binds it, and the benchmark would then talk to that process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxbench {

struct Run {
  double seconds = 0;
  long peakKiB = 0;  // peak resident set of the child
  int status = 0;
};

// Runs argv to its end with stdinText on its standard input and its standard
// output to /dev/null; wall time and peak memory.
Run runProcess(const std::vector<std::string>& argv, const std::string& stdinText = "");

double median(std::vector<double> v);
// The value below which the fraction q (0..1) of v lies: v sorted, at index
// size * q (the last for q = 1); 0 for an empty v.
double percentile(std::vector<double> v, double q);

// The machine's load average over the last minute (/proc/loadavg).
double loadAverage();

// A line of /proc/PID/status in KiB, by its key with the colon ("VmRSS:",
// "VmHWM:" for the peak); 0 when there is none.
long statusKiB(pid_t pid, const char* key);

// The statistics database DIR/statistics.db, its office database beside it,
// written by BIN/korvex-demodata with these options (the two paths are
// added) on the first run and reused after; what: the data set, for the
// line printed while it is generated. Its absolute path, or empty when
// generating failed.
std::string demoDatabase(const std::string& bin, const std::string& dir, const std::string& what,
                         const std::vector<std::string>& options);

// The server folder's files over a bench statistics database (its office
// database beside it, as korvex-demodata writes them).
std::map<std::string, std::string> serverFiles(const std::string& db);

// Figures of a shell against servers: each round runs the shell once, then
// every server once, in turn, so a load that comes and goes on a shared
// machine falls on all of them alike.
struct Timing {
  std::vector<double> shell;
  std::vector<std::vector<double>> servers;  // per server, in the order given
  // The medians: the shell's, and each server's with its ratio to the shell.
  void print(const std::vector<std::string>& names) const;
};

// rounds of: the sqlite3 shell on db running sql, then call(k) for each of
// servers servers, each timed from its start to its end.
Timing timeFamily(const std::string& db, int rounds, const std::string& sql, size_t servers,
                  const std::function<void(size_t)>& call);

// The statement of the last "strSql = " line of a server log, with each '?'
// outside quotes replaced by the next of values as an SQL text literal and a
// ';' added: what the server ran, for the sqlite3 shell. Empty when the log
// holds no such line or the count of values differs from the placeholders'.
std::string loggedStatement(const std::filesystem::path& log, const std::vector<std::string>& values);

class BenchServer {
 public:
  // files: name -> content, written beside the executable (KorvexSvr.ini is
  // written by the server object itself). tz: the server's TZ, or empty.
  // iniLines: appended to the ini after its "Korvex Server" section (more
  // keys of that section, or further sections).
  // env: NAME=VALUE settings added to the server's environment.
  BenchServer(const std::filesystem::path& binary, const std::map<std::string, std::string>& files,
              const std::string& tz = "", const std::string& iniLines = "", const std::vector<std::string>& env = {});
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // False when the process could not be started.
  bool started() const { return m_pid > 0; }
  // Waits until the server has logged the port it listens on and that port
  // accepts connections.
  bool waitListening(std::chrono::seconds limit);
  // Waits until the server's log holds text.
  bool waitForLog(const std::string& text, std::chrono::seconds limit) const;
  // The port it listens on; 0 before waitListening succeeded.
  uint16_t port() const { return m_port; }
  pid_t pid() const { return m_pid; }
  std::filesystem::path logPath() const { return m_folder / "server.log"; }

 private:
  std::filesystem::path m_folder;
  uint16_t m_port = 0;
  pid_t m_pid = -1;
};

}  // namespace kxbench
