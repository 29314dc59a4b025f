// Pay behaviour (type 2) over a month of a million pay rows on PostgreSQL:
// the server's time against psql running the same statement, and the
// server's peak resident set against the reply's encoded bytes. The month is
// written by korvex-demodata into SQLite (DIR/statistics.db, reused) and
// copied into a throwaway PostgreSQL cluster started for the run (as the
// tests start theirs); the office stays in SQLite.
//
//   postgres_pay_bench [--bin DIR] [--data DIR] [--rounds N] [--perf FILE] [--init TEXT]
//
// --init TEXT: appended to the Data Link's init string (";UseDeclareFetch=0"
// for psqlODBC's whole-result reading, say).
// --perf FILE: the server's request of the last round is recorded with
// "perf record -g" into FILE.
//
// Built with the test support (KORVEX_TESTS on). Loopback only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/support/bench_server.h"
#include "framework/cmd_envelope.h"
#include "proto/record_codec.h"
#include "proto/records.h"
#include "tests/support/postgres_cluster.h"
#include "tools/client/korvex_client.h"
#include "tools/demodata/schema.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kxbench::median;

namespace {

// The month's pay table, copied row for row from the SQLite file.
void copyPayTable(const std::string& db, kxtest::PostgresCluster& pg) {
  const demodata::TableDef* def = nullptr;
  for (const demodata::TableDef* t : demodata::tablesOf(demodata::Database::Statistics))
    if (t->name == std::string("user_log_pay_") + demodata::kMonthPlaceholder) def = t;
  if (!def) throw std::runtime_error("no description of the pay tables");
  std::string columns;
  for (const std::string& c : def->insertColumns()) columns += (columns.empty() ? "" : ",") + c;
  const std::string csv = pg.folder() + "/pay.csv";
  const std::string dump = "sqlite3 -csv '" + db + "' 'SELECT " + columns + " FROM user_log_pay_2016_8' > '" + csv + "'";
  if (std::system(dump.c_str()) != 0) throw std::runtime_error("sqlite3 could not write " + csv);
  fs::permissions(csv, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string script = "SET client_min_messages = warning;\n" +
                       demodata::createTableSql(*def, demodata::Dialect::PostgreSql, "user_log_pay_2016_8") + "\n";
  script += "\\copy user_log_pay_2016_8(" + columns + ") FROM '" + csv + "' CSV\n";
  for (const std::string& index : demodata::createIndexSql(*def, demodata::Dialect::PostgreSql, "user_log_pay_2016_8"))
    script += index + "\n";
  script += "ANALYZE user_log_pay_2016_8;\n";
  const std::string path = pg.folder() + "/load.sql";
  std::ofstream(path, std::ios::binary) << script;
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pg.runSqlFile(path);
  fs::remove(csv);
}

}  // namespace

int main(int argc, char** argv) {
  std::string data = "bench-postgres-pay", bin = fs::path(argv[0]).parent_path().parent_path().string();
  int rounds = 3;
  std::string perfFile, initExtra;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--data") data = argv[i + 1];
    else if (a == "--bin") bin = argv[i + 1];
    else if (a == "--rounds") rounds = std::max(1, std::stoi(argv[i + 1]));
    else if (a == "--perf") perfFile = argv[i + 1];
    else if (a == "--init") initExtra = argv[i + 1];
  }
  const std::string db = kxbench::demoDatabase(
      bin, data, "2016-08: 1,000,000 pay rows",
      {"--scale", "large", "--from", "2016-08", "--months", "1", "--tables-until", "2016-08", "--pay-rows-per-month",
       "1000000"});
  if (db.empty()) return 1;
  setenv("TZ", "Asia/Shanghai", 1);

  kxtest::PostgresCluster pg;
  try {
    pg.start();
    pg.runSql("CREATE EXTENSION IF NOT EXISTS citext;" + demodata::postgresPatindexSql());
    copyPayTable(db, pg);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "postgres_pay_bench: %s\n", e.what());
    return 1;
  }
  const std::string rows = pg.runSql("SELECT count(*) FROM user_log_pay_2016_8");

  // The statement as the server runs it, with the bound range written in.
  const std::string sql =
      "SELECT EventTime,UserId,Channel,GoodsName,UserNick,GoodsPrice,EventState,IsFirst,GoodsId,EventValue,"
      "EventDescribe FROM user_log_pay_2016_8 WHERE EventType = 'Pay' AND Channel <> '' AND EventTime >= "
      "'2016-08-01 00:00:00' AND EventTime <= '2016-08-31 23:59:59' order by EventTime DESC, UserId, Channel, "
      "EventState, GoodsId, GoodsName, GoodsPrice, IsFirst, UserNick, EventValue, EventDescribe";
  std::map<std::string, std::string> files = kxbench::serverFiles(db);
  files["Korvex.udl"] = "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" +
                        pg.initString(pg.password()) + initExtra + "\r\n";
  const std::string psql = "PGPASSWORD='" + pg.password() + "' psql -h 127.0.0.1 -p " + std::to_string(pg.port()) +
                           " -U " + kxtest::PostgresCluster::kUser + " -d " + kxtest::PostgresCluster::kDatabase +
                           " -At -o /dev/null";

  std::vector<double> shell, server, peak, request, reply;
  std::string error;
  size_t listed = 0;
  for (int i = 0; i < rounds; ++i) {
    shell.push_back(kxbench::runProcess({"sh", "-c", psql}, sql + ";\n").seconds);
    kxbench::BenchServer s(bin + "/KorvexSvr", files, "Asia/Shanghai");
    if (!s.waitListening(std::chrono::seconds(30))) return 1;
    kx::KorvexClient c;
    c.connect("127.0.0.1", s.port(), std::chrono::seconds(900));
    KX_Login_Request login;
    login.m_strAccount = L"demo";
    login.m_strPassword = L"korvex-demo";
    c.call<KX_Login_Reply>(13, login);
    const double base = kxbench::statusKiB(s.pid(), "VmRSS:") / 1024.0;
    KX_Payment_Pay_Request r;
    r.m_strStartDate = L"2016-08-01";
    r.m_strEndDate = L"2016-08-31";
    pid_t perf = -1;
    if (!perfFile.empty() && i + 1 == rounds) {
      perf = fork();
      if (perf == 0) {
        const std::string pid = std::to_string(s.pid());
        execlp("perf", "perf", "record", "-q", "-g", "-o", perfFile.c_str(), "-p", pid.c_str(), nullptr);
        _exit(127);
      }
      sleep(1);  // perf attaches
    }
    const auto t0 = Clock::now();
    const auto answer = c.call<KX_Payment_Pay_Reply>(2, r);
    if (perf > 0) {
      kill(perf, SIGINT);
      waitpid(perf, nullptr, 0);
    }
    server.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    peak.push_back(kxbench::statusKiB(s.pid(), "VmHWM:") / 1024.0);
    request.push_back(peak.back() - base);
    reply.push_back(CCmdKorvexReply::frameLength(kx::packedSize(answer)) / 1048576.0);
    error = zelk::toUtf8(answer.m_Error);
    listed = answer.m_vecUserId.size();
  }
  std::printf("server %s/KorvexSvr, load average %.2f\n", bin.c_str(), kxbench::loadAverage());
  std::printf("\n(c) pay behaviour (type 2) on PostgreSQL, 2016-08, a table of %s rows\n", rows.c_str());
  std::printf("  rows listed %zu, m_Error %s\n", listed, error.c_str());
  std::printf("  server, request to reply   %8.3f s (median of %d)\n", median(server), rounds);
  std::printf("  psql, statement            %8.3f s (median of %d)\n", median(shell), rounds);
  std::printf("  ratio server / psql        %8.2f\n", median(server) / median(shell));
  std::printf("  reply frame                %8.1f MiB\n", median(reply));
  std::printf("  server peak RSS            %8.1f MiB (request: %.1f MiB)\n", median(peak), median(request));
  std::printf("  request / reply            %8.2f\n", median(request) / median(reply));
  return 0;
}
