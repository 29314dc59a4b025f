// A PostgreSQL primary with two hot standbys behind pgpool-II, laid out and
// started by scripts/pg-replicas in a temporary folder, stopped and deleted
// with the object. Not thread safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace kxtest {

class ReplicaCluster {
 public:
  // The backends, as pgpool numbers them.
  enum Node { kPrimary = 0, kStandby1 = 1, kStandby2 = 2 };

  // Starts everything. Throws std::runtime_error with the script's words.
  ReplicaCluster();
  ~ReplicaCluster();
  ReplicaCluster(const ReplicaCluster&) = delete;
  ReplicaCluster& operator=(const ReplicaCluster&) = delete;

  // The OLE DB init string of a connection through pgpool (psqlODBC).
  std::string poolInitString() const;
  // The same for a connection straight to the primary.
  std::string primaryInitString() const;
  // Runs sql on one backend as the database's user (psql -At over the
  // socket); the rows. Throws on failure.
  std::string runSql(Node node, const std::string& sql) const;
  // Runs the statements of a file on the primary the same way.
  void runSqlFileOnPrimary(const std::string& path) const;
  // Waits (at most 30 s) until both standbys have replayed everything the
  // primary has written; false when they have not.
  bool waitForStandbys() const;
  // What pgpool says of its backends (SHOW POOL_NODES): status ("up",
  // "down") and select_cnt, by node.
  struct NodeState {
    std::string status;
    long selects = 0;
  };
  std::map<int, NodeState> poolNodes() const;
  // Scans of the database's own tables on one backend so far
  // (pg_stat_user_tables: sequential and index scans), once the counts have
  // settled (a backend reports its counts within a second or so of its work).
  // By node, for the running backends.
  std::map<int, long> tableScans() const;
  // Stops one backend at once, as a crash would (scripts/pg-replicas stop-node).
  void stopNode(Node node);

  // A folder the server's user can read (for SQL files).
  std::string folder() const { return m_dir.path().string(); }
  const std::string& password() const { return m_env.at("DB_PASSWORD"); }

 private:
  std::string psql(uint16_t port, const std::string& user, const std::string& database, const std::string& how,
                   const std::string& what) const;
  uint16_t port(const char* name) const { return static_cast<uint16_t>(std::stoi(m_env.at(name))); }
  std::string initString(uint16_t port) const;

  TempDir m_dir{"korvex_replicas"};
  std::string m_cluster;                     // m_dir/cluster: the script's folder
  std::map<std::string, std::string> m_env;  // cluster.env
  bool m_bStarted = false;
};

}  // namespace kxtest
