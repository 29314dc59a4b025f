/*
 * Hands the start and stop of the servers to an external script and talks to them afterwards
 * through psql. The constructor runs the script and loads the cluster.env it leaves behind into
 * m_env, which supplies the ports, names and password for the later calls. SQL goes through the
 * private psql(), which turns a non-zero exit into an exception, so callers see rows or a throw.
 * The waiting methods poll with such queries against a steady-clock deadline.
 */
#include "tests/support/replica_cluster.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/log_archive.h"
#include "tests/support/postgres_cluster.h"

namespace kxtest {

namespace {

const std::string kPsql = "/usr/lib/postgresql/15/bin/psql";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("replica test cluster: " + what); }

std::string script() { return std::string(KORVEX_SOURCE_DIR) + "/scripts/pg-replicas"; }

}  // namespace

ReplicaCluster::ReplicaCluster() {
  useTestOdbcConfig();
  // The server's user reaches its folder through ours.
  ::chmod(m_dir.path().c_str(), 0711);
  m_cluster = m_dir.file("cluster").string();
  // The final false runs the script as the current user, not as postgres; psql() below keeps the
  // default and switches user when we are root.
  const ProgramOutput out = runProgram({script(), "start", m_cluster}, m_dir.file("start.out").string(), false);
  m_bStarted = true;
  if (out.status != 0) fail("scripts/pg-replicas start exited with " + std::to_string(out.status) + ":\n" + out.text);
  std::ifstream env(m_cluster + "/cluster.env");
  for (std::string line; std::getline(env, line);) {
    const size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain more of them: "A=b=c" stores "b=c" under
    // "A". Lines without '=' are skipped.
    if (eq != std::string::npos) m_env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  for (const char* key : {"PRIMARY_PORT", "STANDBY1_PORT", "STANDBY2_PORT", "PGPOOL_PORT", "DB_PASSWORD"})
    if (!m_env.count(key)) fail(m_cluster + "/cluster.env names no " + key);
  // Must follow the key check, because password() reads m_env with at().
  noteSecret(password());
}

// The log is read before the stop and while m_dir still exists, since members are destroyed after
// this body. Exceptions are swallowed because one leaving a destructor would end the process.
ReplicaCluster::~ReplicaCluster() {
  if (!m_bStarted) return;
  try {
    // pgpool's log says what it detached and why.
    std::ifstream log(m_cluster + "/pgpool/pgpool.log");
    std::stringstream text;
    text << log.rdbuf();
    archiveLog("pgpool", text.str());
    runProgram({script(), "stop", m_cluster}, m_dir.file("stop.out").string(), false);
  } catch (...) {
  }
}

std::string ReplicaCluster::initString(uint16_t port) const {
  return "Provider=MSDASQL;Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port) +
         ";Database=" + m_env.at("DATABASE") + ";Uid=" + m_env.at("DB_USER") + ";Pwd=" + password();
}

std::string ReplicaCluster::poolInitString() const {
  // With UseDeclareFetch=0 psqlODBC sends a SELECT as it is instead of wrapping it in a cursor
  // with DECLARE and FETCH.
  return initString(port("PGPOOL_PORT")) + ";UseDeclareFetch=0";
}

std::string ReplicaCluster::primaryInitString() const { return initString(port("PRIMARY_PORT")); }

std::string ReplicaCluster::psql(uint16_t port, const std::string& user, const std::string& database,
                                 const std::string& how, const std::string& what) const {
  // -X ignores any psqlrc, and -q with -At leaves bare rows with '|' between columns.
  // ON_ERROR_STOP makes a failing statement in a -f file end psql with a non-zero status, which
  // the check below relies on.
  const std::vector<std::string> command{kPsql, "-h", m_env.at("SOCKET_DIR"), "-p", std::to_string(port), "-U", user,
                                         "-d", database, "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", how, what};
  ProgramOutput out = runProgram(command, m_dir.file("psql.out").string());
  if (out.status != 0) fail("psql " + how + " " + what.substr(0, 200) + " exited with " + std::to_string(out.status) +
                            ":\n" + out.text);
  while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r')) out.text.pop_back();
  // Trailing line ends are gone, so a one-value result compares directly, as waitForStandbys()
  // does with "t".
  return out.text;
}

std::string ReplicaCluster::runSql(Node node, const std::string& sql) const {
  // Indexed by Node, so the order must match the enum's values 0, 1 and 2.
  const char* names[] = {"PRIMARY_PORT", "STANDBY1_PORT", "STANDBY2_PORT"};
  return psql(port(names[node]), m_env.at("DB_USER"), m_env.at("DATABASE"), "-c", sql);
}

void ReplicaCluster::runSqlFileOnPrimary(const std::string& path) const {
  psql(port("PRIMARY_PORT"), m_env.at("DB_USER"), m_env.at("DATABASE"), "-f", path);
}

bool ReplicaCluster::waitForStandbys() const {
  // The target is fixed once; anything the primary writes later is not waited for.
  const std::string target = runSql(kPrimary, "SELECT pg_current_wal_lsn()");
  // Both standbys share this one deadline. A query that fails throws instead of giving false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (Node standby : {kStandby1, kStandby2}) {
    // The pg_lsn cast compares positions as numbers; as text, 0/9000000 would sort after
    // 0/10000000.
    const std::string caughtUp = "SELECT pg_last_wal_replay_lsn() >= '" + target + "'::pg_lsn";
    while (runSql(standby, caughtUp) != "t") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return true;
}

std::map<int, ReplicaCluster::NodeState> ReplicaCluster::poolNodes() const {
  // Through pgpool's socket as postgres, whom pgpool and the backends trust there.
  std::istringstream rows(psql(port("PGPOOL_PORT"), "postgres", "postgres", "-c", "SHOW POOL_NODES"));
  std::map<int, NodeState> out;
  for (std::string row; std::getline(rows, row);) {
    std::vector<std::string> cells;
    std::stringstream fields(row);
    for (std::string cell; std::getline(fields, cell, '|');) cells.push_back(cell);
    // node_id|hostname|port|status|pg_status|lb_weight|role|pg_role|select_cnt|...
    if (cells.size() < 9) fail("SHOW POOL_NODES gave the row " + row);
    // A row "1|host|5433|up|up|0.33|standby|standby|12|..." becomes out[1] = {"up", 12}.
    out[std::stoi(cells[0])] = NodeState{cells[3], std::stol(cells[8])};
  }
  return out;
}

std::map<int, long> ReplicaCluster::tableScans() const {
  // idx_scan is NULL for a table without indexes, and the sum is NULL without tables; the two
  // coalesce calls keep the result a number for stol. The view leaves out system catalogs, so
  // polling does not raise the counts itself.
  const std::string sql = "SELECT coalesce(sum(seq_scan + coalesce(idx_scan, 0)), 0) FROM pg_stat_user_tables";
  auto read = [&] {
    std::map<int, long> out;
    for (Node node : {kPrimary, kStandby1, kStandby2}) out[node] = std::stol(runSql(node, sql));
    return out;
  };
  std::map<int, long> last = read();
  auto changed = std::chrono::steady_clock::now();
  const auto deadline = changed + std::chrono::seconds(15);
  // Counts that last changed at 0.4 s are returned shortly after 1.9 s. If they keep changing, the
  // latest reading is returned after about 15 s, with no sign that it had not settled.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<int, long> now = read();
    if (now != last) {
      last = std::move(now);
      changed = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - changed > std::chrono::milliseconds(1500)) {
      break;
    }
  }
  return last;
}

void ReplicaCluster::stopNode(Node node) {
  const ProgramOutput out =
      runProgram({script(), "stop-node", m_cluster, std::to_string(node)}, m_dir.file("stop-node.out").string(), false);
  if (out.status != 0) fail("stop-node " + std::to_string(node) + ": " + out.text);
}

}  // namespace kxtest
