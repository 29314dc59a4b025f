// KorvexSvr on a PostgreSQL primary with two hot standbys behind pgpool-II
// (scripts/pg-replicas): its statistics and office Data Links point at
// pgpool, nothing else changes. Reads spread over the standbys, the device
// insert reaches the primary, every served type answers as on the primary
// alone, and a standby stopped while requests stream in leaves every one
// answered (pgpool detaches it; the connection's one reopen-and-retry covers
// the statement it was running).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "dispatch/route.h"
#include "proto/catalogue.h"
#include "tests/support/agreement.h"
#include "tests/support/replica_cluster.h"
#include "tests/support/server_fixture.h"
#include "tools/demodata/schema.h"

using nlohmann::ordered_json;
using kxtest::ReplicaCluster;

namespace {

constexpr const char* kDemoPassword = "demo-pw";
// QueryTimeout of the server on pgpool, seconds.
constexpr int kPoolQueryTimeout = 3;

class Replicas : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kxtest::TimeZoneGuard tz("Asia/Shanghai");  // for the whole run of this program
    try {
      s_cluster = std::make_unique<ReplicaCluster>();
      kxtest::TempDir data("korvex_replica_data");
      const std::string stats = data.file("statistics.db").string(), office = data.file("office.db").string();
      kxtest::writeDemoData(stats, office, kDemoPassword);
      s_cluster->runSql(ReplicaCluster::kPrimary, demodata::postgresPatindexSql());
      auto load = [](const std::string& path) { s_cluster->runSqlFileOnPrimary(path); };
      kxtest::copyToPostgres(stats, s_cluster->folder(), load);
      kxtest::copyToPostgres(office, s_cluster->folder(), load);
      if (!s_cluster->waitForStandbys()) throw std::runtime_error("the standbys did not catch up with the primary");
      s_pool = std::make_unique<kxtest::ServerProcess>();
      s_primary = std::make_unique<kxtest::ServerProcess>();
      for (auto [server, init] : {std::pair{s_pool.get(), s_cluster->poolInitString()},
                                  std::pair{s_primary.get(), s_cluster->primaryInitString()}}) {
        for (const char* udl : {"Korvex.udl", "Korvex_office.udl"})
          server->writeFile(udl, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + init + "\r\n");
        server->setIni("Database", "ExcludeUserIds=u100001,u100002");
        server->setIni("Database", "ExcludePhones=13800000000");
        server->setIni("Korvex Server", "Workers=4");
        // A statement that pgpool holds across the detaching of a backend
        // (below) ends at the time-out instead of the default two minutes.
        if (server == s_pool.get()) server->setIni("Database", "QueryTimeout=" + std::to_string(kPoolQueryTimeout));
        server->start();
      }
      // The answers on the primary alone; then that server goes, and its
      // connections with it, so that the primary's counts below are the pool's.
      kx::KorvexClient client;
      connect(*s_primary, client);
      for (const kxtest::AgreementRequest& r : kxtest::agreementRequests())
        s_onThePrimary[r.label] = kxtest::askJson(client, r.type, r.fields, r.productType);
      client.close();
      s_primary->stop();
    } catch (const std::exception& e) {
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() {
    s_pool.reset();
    s_primary.reset();
    s_cluster.reset();
  }
  void SetUp() override { ASSERT_TRUE(s_error.empty()) << s_error; }

  static void connect(kxtest::ServerProcess& server, kx::KorvexClient& client) {
    server.connect(client, false);
    kxtest::loginDemo(client, kDemoPassword);
  }

  // The served requests of the agreement table that read a database.
  static std::vector<kxtest::AgreementRequest> databaseReads() {
    std::vector<kxtest::AgreementRequest> out;
    for (const kxtest::AgreementRequest& r : kxtest::agreementRequests()) {
      bool reads = false;
      kx::withCatalogueEntry(r.type, [&](int, const char*, auto, auto reply) {
        reads = kx::IsRecord<typename decltype(reply)::type>::value;
      });
      // Types 12, 14, 29 and 30 answer from the data files.
      if (reads && kx::dispatch::routeOf(r.type) && r.type != 12 && r.type != 14 && r.type != 29 && r.type != 30)
        out.push_back(r);
    }
    return out;
  }

  // The replies of the server on the primary alone, by label.
  static const std::map<std::string, ordered_json>& onThePrimary() { return s_onThePrimary; }

  // A figure for each backend.
  struct Spread {
    long primary = 0, first = 0, second = 0;
  };

  static std::unique_ptr<ReplicaCluster> s_cluster;
  static std::unique_ptr<kxtest::ServerProcess> s_pool, s_primary;
  static std::map<std::string, ordered_json> s_onThePrimary;
  static std::string s_error;
};

std::unique_ptr<ReplicaCluster> Replicas::s_cluster;
std::unique_ptr<kxtest::ServerProcess> Replicas::s_pool, Replicas::s_primary;
std::map<std::string, ordered_json> Replicas::s_onThePrimary;
std::string Replicas::s_error;

TEST_F(Replicas, EveryServedTypeAnswersAsOnThePrimaryWithTheReadsOnTheStandbys) {
  const std::map<std::string, ordered_json>& expected = onThePrimary();
  const auto before = s_cluster->poolNodes();
  const std::map<int, long> scansBefore = s_cluster->tableScans();
  kx::KorvexClient client;
  connect(*s_pool, client);
  int withRows = 0;
  for (const kxtest::AgreementRequest& r : kxtest::agreementRequests()) {
    if (!kx::dispatch::routeOf(r.type)) continue;
    const ordered_json reply = kxtest::askJson(client, r.type, r.fields, r.productType);
    EXPECT_EQ(kxtest::replyDifference(expected.at(r.label), reply), "") << r.label << " (type " << r.type << ")";
    for (auto it = reply.begin(); it != reply.end(); ++it)
      if (it->is_array() && !it->empty()) {
        ++withRows;
        break;
      }
  }
  EXPECT_GE(withRows, 10);  // rows were compared, not only empty replies
  const auto after = s_cluster->poolNodes();
  const Spread selects{after.at(ReplicaCluster::kPrimary).selects - before.at(ReplicaCluster::kPrimary).selects,
                       after.at(ReplicaCluster::kStandby1).selects - before.at(ReplicaCluster::kStandby1).selects,
                       after.at(ReplicaCluster::kStandby2).selects - before.at(ReplicaCluster::kStandby2).selects};
  const std::map<int, long> scansAfter = s_cluster->tableScans();
  const Spread scans{scansAfter.at(ReplicaCluster::kPrimary) - scansBefore.at(ReplicaCluster::kPrimary),
                     scansAfter.at(ReplicaCluster::kStandby1) - scansBefore.at(ReplicaCluster::kStandby1),
                     scansAfter.at(ReplicaCluster::kStandby2) - scansBefore.at(ReplicaCluster::kStandby2)};
  std::cout << "[replicas] one round of the requests: pgpool select_cnt primary " << selects.primary << ", standby1 "
            << selects.first << ", standby2 " << selects.second << "; table scans primary " << scans.primary
            << ", standby1 " << scans.first << ", standby2 " << scans.second << std::endl;
  // The primary's weight is 0: none of the server's reads reaches its tables
  // (the driver's catalogue look-ups go there, as pgpool sends every
  // statement on system catalogues to the primary). Each standby takes a
  // fair share of the statements.
  EXPECT_EQ(scans.primary, 0) << s_cluster->runSql(ReplicaCluster::kPrimary,
                                                   "SELECT string_agg(relname || ' ' || (seq_scan + coalesce(idx_scan, 0)), ', ')"
                                                   " FROM pg_stat_user_tables WHERE seq_scan + coalesce(idx_scan, 0) > 0");
  EXPECT_GT(scans.first + scans.second, 50);
  EXPECT_GT(scans.first, 0);
  EXPECT_GT(scans.second, 0);
  // The statements, one each (a statement over six months scans six tables): about half each.
  const long standbys = selects.first + selects.second;
  EXPECT_GE(selects.first * 4, standbys) << selects.first << " of " << standbys;
  EXPECT_GE(selects.second * 4, standbys) << selects.second << " of " << standbys;
}

TEST_F(Replicas, TheDeviceInsertReachesThePrimaryAndItsStandbys) {
  kx::KorvexClient client;
  connect(*s_pool, client);
  KX_InsertMac_Request insert;
  insert.m_vecMac = {L"0A1B2C3D4E5F"};
  client.send(7, insert);
  // Type 7 sends no reply: the next request of the connection runs after it.
  kxtest::askJson(client, 34, "{}", 0);
  const std::string count = "SELECT count(*) FROM xAccount_tab WHERE WifiMac = '0A1B2C3D4E5F0000'";
  EXPECT_EQ(s_cluster->runSql(ReplicaCluster::kPrimary, count), "1");
  ASSERT_TRUE(s_cluster->waitForStandbys());
  for (auto standby : {ReplicaCluster::kStandby1, ReplicaCluster::kStandby2})
    EXPECT_EQ(s_cluster->runSql(standby, count), "1") << "standby " << standby;
}

// Last of the suite: it leaves one standby stopped.
TEST_F(Replicas, AStandbyStoppedMidStreamLeavesEveryRequestAnswered) {
  const std::map<std::string, ordered_json>& expected = onThePrimary();
  const std::vector<kxtest::AgreementRequest> requests = databaseReads();
  constexpr int kClients = 3;
  std::atomic<int> answered{0}, wrong{0}, timedOut{0};
  // pgpool-II 4.3 keeps the sessions that did not use the stopped standby,
  // but one that was running a statement on another backend while it
  // detached the standby may never pass that statement's result on: the
  // server's time-out answers such a request (a few per client).
  const std::string kTimedOut =
      "The statement ran past QueryTimeout = " + std::to_string(kPoolQueryTimeout) + " s and was stopped.";
  // While pgpool fails the standby over it may refuse a new connection for
  // a moment (longer on a loaded machine), so the server's one reopen can
  // fail too: such a request is answered with the connection failure text.
  const std::string kConnectionFailed = "数据库连接失败";
  std::atomic<bool> stopped{false}, done{false};
  std::atomic<int> answeredAfterStop{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      kx::KorvexClient client;
      try {
        connect(*s_pool, client);
        for (size_t i = c; !done; ++i) {
          const kxtest::AgreementRequest& r = requests[i % requests.size()];
          const ordered_json reply = kxtest::askJson(client, r.type, r.fields, r.productType);
          const std::string diff = kxtest::replyDifference(expected.at(r.label), reply);
          ++answered;
          if (stopped) ++answeredAfterStop;
          const std::string error = reply.value("m_Error", "");
          if (!diff.empty() && stopped &&
              (error.find(kTimedOut) != std::string::npos || error.find(kConnectionFailed) != std::string::npos)) {
            ++timedOut;
          } else if (!diff.empty()) {
            ++wrong;
            std::lock_guard<std::mutex> guard(lock);
            failures.push_back(std::string(r.label) + ": " + diff);
          }
        }
      } catch (const std::exception& e) {
        ++wrong;
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(std::string("client ") + std::to_string(c) + ": " + e.what());
      }
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto waitFor = [&](auto condition) {
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  waitFor([&] { return answered >= 30 || wrong > 0; });
  const auto atStop = s_cluster->poolNodes();
  s_cluster->stopNode(ReplicaCluster::kStandby1);
  stopped = true;
  // Until pgpool has detached the standby and the stream has gone on well past it.
  waitFor([&] { return answeredAfterStop >= 90 || wrong > 0; });
  done = true;
  for (std::thread& t : clients) t.join();
  const auto end = s_cluster->poolNodes();
  const long laterOnSecond = end.at(ReplicaCluster::kStandby2).selects - atStop.at(ReplicaCluster::kStandby2).selects;
  const long laterOnFirst = end.at(ReplicaCluster::kStandby1).selects - atStop.at(ReplicaCluster::kStandby1).selects;
  const std::string log = s_pool->settledLog();
  int retried = 0;
  for (size_t at = 0; (at = log.find("_Connection.Execute(", at)) != std::string::npos; ++at) ++retried;
  std::cout << "[replicas] standby1 stopped after " << answered - answeredAfterStop << " requests; "
            << answeredAfterStop << " answered after it (" << timedOut
            << " of them with the time-out or the connection failure), " << wrong
            << " wrong or unanswered; statements failed and "
            << "retried: " << retried << "; selects since the stop: standby1 " << laterOnFirst << ", standby2 "
            << laterOnSecond << "; standby1 is " << end.at(ReplicaCluster::kStandby1).status << std::endl;
  EXPECT_EQ(wrong, 0);
  // The failover costs a few requests per client, not the stream.
  EXPECT_LE(timedOut, 3 * kClients);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GE(answeredAfterStop, 90);
  EXPECT_EQ(end.at(ReplicaCluster::kStandby1).status, "down");
  EXPECT_EQ(end.at(ReplicaCluster::kPrimary).status, "up");
  EXPECT_GT(laterOnSecond, 0);
}

}  // namespace
