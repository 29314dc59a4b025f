// The same answer on every backend: the generated demo data in SQLite, in a
// throwaway PostgreSQL server, and in a second one whose log families are
// partitioned by month (docs/schema/statistics-postgresql-partitioned.sql):
// three servers, every served type asked of each from one table of requests
// (tests/support/agreement.h), the replies compared field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "dispatch/route.h"
#include "proto/catalogue.h"
#include "tests/support/agreement.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tools/demodata/schema.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Case: text compares without regard to letter case on every backend.
struct CasePair {
  // Printed by the checks when a pair fails, so the failing table row can be told from the
  // message.
  const char* label;
  int type;
  const char* lower;
  const char* upper;
  // Handed on to askJson with both requests of the pair, so the two differ in nothing but the
  // letter case of one field.
  int productType;
};
// A pair has to match demo rows: the test demands a total above 0 for the first request, so a text
// that finds nothing fails instead of comparing two empty replies.
const CasePair kCasePairs[] = {
    {"channel", 2, R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "pelvaro-xiaomi"})",
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "PELVARO-Xiaomi"})", 2},
    {"goods name", 2, R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strGoodsName": "KORU篮球周卡"})",
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strGoodsName": "koru篮球周卡"})", 0},
};

// Three servers are started once for the suite and shared by its tests through the static members.
// The clients are ordinary members, so a test gets its own three connections, logged in by SetUp.
class BackendAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static local is built on the first call and destroyed at program exit, so the time zone
    // outlasts this suite.
    static kxtest::TimeZoneGuard tz("Asia/Shanghai");  // for the whole run of this program
    // An exception from here on is kept as text in s_error. SetUp asserts on it, so the tests fail
    // with the reason and do not go on to use servers that were not built.
    try {
      s_sqlite = std::make_unique<kxtest::ServerProcess>();
      // The demo data is written once, into the two SQLite files, and both PostgreSQL clusters are
      // filled from those files. The three servers thus start from one set of rows, and a
      // differing reply comes from the backend.
      const std::string stats = s_sqlite->path("statistics.db"), office = s_sqlite->path("office.db");
      kxtest::writeDemoData(stats, office, "demo-pw");
      for (auto layout : {kxtest::PostgresLayout::Plain, kxtest::PostgresLayout::Partitioned}) {
        Backend& b = layout == kxtest::PostgresLayout::Plain ? s_postgres : s_partitioned;
        b.cluster = std::make_unique<kxtest::PostgresCluster>();
        b.cluster->start();
        // Runs before the data is copied. citext is PostgreSQL's case-insensitive text type, and
        // the pattern function is added to the same database the server will read.
        b.cluster->runSql("CREATE EXTENSION IF NOT EXISTS citext;" + demodata::postgresPatindexSql());
        auto load = [&](const std::string& path) { b.cluster->runSqlFile(path); };
        kxtest::copyToPostgres(stats, b.cluster->folder(), load, layout);
        kxtest::copyToPostgres(office, b.cluster->folder(), load, layout);
        b.server = std::make_unique<kxtest::ServerProcess>();
        const std::string init = b.cluster->initString(b.cluster->password());
        // Both files carry the same initstring: statistics and office data were loaded into one
        // cluster, so the server finds both through one connection text.
        for (const char* udl : {"Korvex.udl", "Korvex_office.udl"})
          b.server->writeFile(udl, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + init + "\r\n");
      }
      // The exclusions are the same for the three servers and are set before start(). A user or
      // phone left out on one backend alone would show up as a difference in the replies.
      for (auto* server : {s_sqlite.get(), s_postgres.server.get(), s_partitioned.server.get()}) {
        server->setIni("Database", "ExcludeUserIds=u100001,u100002");
        server->setIni("Database", "ExcludePhones=13800000000");
        server->start();
      }
    } catch (const std::exception& e) {
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() {
    // Lets go of the servers and clusters at the end of the suite rather than leaving them to
    // static destruction.
    s_sqlite.reset();
    s_postgres = {};
    s_partitioned = {};
  }
  void SetUp() override {
    ASSERT_TRUE(s_error.empty()) << s_error;
    for (auto [server, client] : {std::pair{s_sqlite.get(), &m_sqlite}, std::pair{s_postgres.server.get(), &m_postgres},
                                  std::pair{s_partitioned.server.get(), &m_partitioned}}) {
      // With false, connect opens the connection without logging in. The demo data has its own
      // account, so loginDemo does that next.
      server->connect(*client, false);
      ASSERT_NO_THROW(kxtest::loginDemo(*client, "demo-pw"));
    }
  }

  static ordered_json ask(kx::KorvexClient& client, int type, const std::string& fields, int productType) {
    return kxtest::askJson(client, type, fields, productType);
  }
  // Gives an empty text when the replies agree. Checks compare with "" so that a failure prints
  // the difference itself.
  static std::string difference(const ordered_json& a, const ordered_json& b) { return kxtest::replyDifference(a, b); }

  // A PostgreSQL server with the demo data and a KorvexSvr reading it.
  struct Backend {
    std::unique_ptr<kxtest::PostgresCluster> cluster;
    std::unique_ptr<kxtest::ServerProcess> server;
  };
  static std::unique_ptr<kxtest::ServerProcess> s_sqlite;
  static Backend s_postgres, s_partitioned;
  static std::string s_error;
  kx::KorvexClient m_sqlite, m_postgres, m_partitioned;
};

std::unique_ptr<kxtest::ServerProcess> BackendAgreement::s_sqlite;
BackendAgreement::Backend BackendAgreement::s_postgres, BackendAgreement::s_partitioned;
std::string BackendAgreement::s_error;

TEST_F(BackendAgreement, EveryServedTypeAnswersAlikeOnSqliteAndPostgres) {
  // Types asked at least once. Further down they are held against the catalogue, so a served type
  // without a request in the table fails the test.
  std::set<int> asked;
  int withRows = 0;
  for (const kxtest::AgreementRequest& r : kxtest::agreementRequests()) {
    if (!kx::dispatch::routeOf(r.type)) continue;  // not served yet
    asked.insert(r.type);
    // The SQLite reply is the reference: both PostgreSQL layouts are compared with it, not with
    // one another.
    const ordered_json lite = ask(m_sqlite, r.type, r.fields, r.productType);
    // Twice: the order must not change from one ask to the next.
    for (int round = 0; round < 2; ++round) {
      const ordered_json pg = ask(m_postgres, r.type, r.fields, r.productType);
      EXPECT_EQ(difference(lite, pg), "") << r.label << " (type " << r.type << ")";
    }
    // The log families partitioned by month, the monthly tables their partitions.
    EXPECT_EQ(difference(lite, ask(m_partitioned, r.type, r.fields, r.productType)), "")
        << r.label << " (type " << r.type << ", partitioned)";
    // Counts a request once, at the first list in its reply that is not empty. Looking at the
    // SQLite reply is enough, as the other replies must equal it.
    for (auto it = lite.begin(); it != lite.end(); ++it)
      if (it->is_array() && !it->empty()) {
        ++withRows;
        break;
      }
  }
  // The table must reach rows, or it compares empty replies.
  EXPECT_GE(withRows, 10);
  kx::forEachCatalogueEntry([&](int type, const char*, auto, auto reply) {
    // Types 1 and 13 are let off, as are types without a route. For the rest, giving a type a
    // route without adding a request to the table fails here.
    if (type == 1 || type == 13 || !kx::dispatch::routeOf(type)) return;
    // The reply argument is a tag whose ::type names the reply's C++ type. Types whose reply is
    // not a record are passed over.
    if (!kx::IsRecord<typename decltype(reply)::type>::value) return;
    EXPECT_TRUE(asked.count(type)) << "type " << type << " is served: add its requests to agreementRequests()";
  });
  // The partitioned server read partitions, not plain tables of the same names.
  EXPECT_EQ(s_partitioned.cluster->runSql("SELECT count(*) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid"
                                          " WHERE c.relname IN ('user_log_pay_2016_8', 'user_log_pay_2015_11',"
                                          " 'user_log_match_2016_8', 'user_log_lingyuangou_2016_9', 'user_log_lobby_2016_12')"),
            "5");
}

TEST_F(BackendAgreement, TextComparesWithoutRegardToCase) {
  for (const CasePair& c : kCasePairs) {
    for (kx::KorvexClient* client : {&m_sqlite, &m_postgres}) {
      const ordered_json lower = ask(*client, c.type, c.lower, c.productType);
      const ordered_json upper = ask(*client, c.type, c.upper, c.productType);
      // Without rows the comparison below would hold for any two empty replies.
      EXPECT_GT(lower["m_iTotalCount"].get<int>(), 0) << c.label;
      // Compares two replies of the same backend, so this checks case handling by itself, whatever
      // the other backend answers.
      EXPECT_EQ(difference(lower, upper), "") << c.label << (client == &m_sqlite ? " on SQLite" : " on PostgreSQL");
    }
  }
}

TEST_F(BackendAgreement, IdsInTwoLetterCasesAreOneUserOnEveryBackend) {
  for (kx::KorvexClient* client : {&m_sqlite, &m_postgres}) {
    const char* backend = client == &m_sqlite ? "SQLite" : "PostgreSQL";
    // The numbers below are fixed, not compared between backends, so two backends that are wrong
    // in the same way fail too. Ids counted apart by letter case would raise the count of active
    // users above 1.
    const ordered_json active = ask(*client, 35, R"({"m_strQueryDate": "2016-12-05"})", 0);
    EXPECT_EQ(active["m_iActiveUser"], 1) << backend;
    EXPECT_EQ(active["m_iActiveGuest"], 1) << backend;
    const ordered_json coins = ask(*client, 17, R"({"m_strStartDate": "2016-12-05", "m_iDays": 1})", 0);
    // One day is asked for (m_iDays is 1), so each list holds a single element.
    EXPECT_EQ(coins["m_vecMaxUserAdd"], ordered_json::array({9})) << backend;
    EXPECT_EQ(coins["m_vecAvgUserAdd"], ordered_json::array({7})) << backend;
  }
}

}  // namespace
