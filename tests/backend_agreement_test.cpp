// The same answer on every backend: the generated demo data in SQLite and
// in a throwaway PostgreSQL server, two servers, every served type asked of
// both from one table of requests, the replies compared field by field.
//
// A new query family adds its requests to kRequests; a served type without
// a request there fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "dispatch/route.h"
#include "proto/catalogue.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/server_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tools/client/record_json.h"
#include "tools/demodata/schema.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

struct Request {
  const char* label;
  int type;
  const char* fields;  // the request record as JSON (record field names)
  int productType = 0;
};

// Days of the demo data: 2016-06 to 2016-11.
const Request kRequests[] = {
    {"pay, a month", 2, R"({"m_strStartDate": "2016-08-01", "m_strEndDate": "2016-08-31"})"},
    {"pay, two months, internal accounts out", 2,
     R"({"m_strStartDate": "2016-07-15", "m_strEndDate": "2016-09-15", "m_iExcludeInternal": -1})"},
    {"pay, one channel under product type 2", 2,
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "pelvaro-xiaomi"})", 2},
    {"pay, channel V6", 2, R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "V6"})",
     1},
    {"pay, goods label of product type 2", 2,
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strGoodsName": "100钻石"})", 2},
    {"pay, version pattern of product type 4", 2,
     R"({"m_strStartDate": "2016-09-01", "m_strEndDate": "2016-09-30", "m_strChannel": "dangbei"})", 4},
    {"pay, not a date", 2, R"({"m_strStartDate": "2016-13-01", "m_strEndDate": "2016-08-31"})"},
    {"consumption, a month", 3, R"({"m_strStartDate": "2016-08-01", "m_strEndDate": "2016-08-31"})"},
    {"gift cards, two months", 5, R"({"m_strStartDate": "2016-07-01", "m_strEndDate": "2016-08-31"})"},
    {"gift cards of product type 2, internal accounts out", 5,
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_iExcludeInternal": -1})", 2},
    {"zero-price purchases, any goods", 26,
     R"({"m_strStartDate": "2016-08-01", "m_strEndDate": "2016-08-31", "m_iGoodsId": -1})"},
    {"zero-price purchases of one channel", 26,
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "pelvaro-xiaomi", "m_iGoodsId": -1})"},
    {"pay preferences", 27,
     R"({"m_strBaseDate": "2016-08-20", "m_strStartDate": "2016-07-01", "m_strEndDate": "2016-07-31"})"},
    {"online per day", 10, R"({"m_strStartDate": "2016-08-01", "m_iDays": 7})"},
    {"online per hour under product type 1", 11, R"({"m_strStartDate": "2016-08-10"})", 1},
    {"new accounts of a channel", 28, R"({"m_strStartDate": "2016-08-01", "m_strChannel": "xiaomi", "m_iDays": 7})"},
    {"phone unbindings", 32, R"({"m_iBindType": 2, "m_strStartDate": "2016-08-01", "m_strEndDate": "2016-08-31"})"},
    {"phone bindings", 32, R"({"m_iBindType": 1, "m_strStartDate": "2016-08-01", "m_strEndDate": "2016-08-31"})"},
    {"server monitor", 34, "{}"},
    {"active accounts of a day under product type 5", 35, R"({"m_strQueryDate": "2016-08-10"})", 5},
    {"match pay-through", 16, R"({"m_strStartDate": "2016-09-01", "m_iDays": 7})"},
    {"match coins", 17, R"({"m_strStartDate": "2016-09-01", "m_iDays": 7})"},
    {"match scores of a channel", 18, R"({"m_strStartDate": "2016-09-01", "m_strChannel": "pelvaro-xiaomi", "m_iDays": 7})"},
    {"match groups", 19, R"({"m_strStartDate": "2016-09-01", "m_iDays": 7})"},
    {"match weekly participants", 20, "{}"},
    {"match entry funnel", 21, R"({"m_strStartDate": "2016-08-01", "m_strChannel": "pelvaro-xiaomi", "m_iDays": 7})"},
    {"match totals per user", 22, R"({"m_strStartDate": "2016-09-01", "m_strEndDate": "2016-09-30"})"},
    {"match server stress", 23, R"({"m_strStartDate": "2016-09-01", "m_iDays": 7})"},
    {"match user loss", 24, R"({"m_strStartDate": "2016-09-01", "m_iDays": 7})"},
    {"query condition", 12, "{}"},
    {"version check", 14, R"({"m_strVersion": "1.0.0"})"},
    {"overview", 15, R"({"m_strToday": "2016-08-10", "m_strMonthStart": "2016-08-01", "m_iLastMonthDays": 31})"},
    {"overview with a custom range", 15,
     R"({"m_strToday": "2016-10-10", "m_strMonthStart": "2016-10-01", "m_iLastMonthDays": 30,
         "m_strBeginDate": "2016-06-15", "m_strEndDate": "2016-07-20"})"},
    {"channel list", 29, "{}"},
    {"channel list saved unchanged", 30, R"({"m_iHandleType": 3})"},
    {"cards of a state", 31, R"({"m_strActivation": "未使用"})"},
    {"cards of a state, activated", 31, R"({"m_strActivation": "已激活"})"},
    {"batch names", 33, "{}"},
    {"active accounts of ids and devices in two letter cases", 35, R"({"m_strQueryDate": "2016-12-05"})"},
    {"match coins of one user in two letter cases", 17, R"({"m_strStartDate": "2016-12-05", "m_iDays": 1})"},
    {"a cancel with nothing running", 100, "{}"},
};

// Rows of 2016-12-05, after the demo data: one user and one device each
// written in two letter cases (U7 and u7, aa:bb and AA:BB).
std::string twoCaseRows() {
  const char* lobby = "user_log_lobby_2016_12";
  const char* match = "user_log_match_2016_12";
  return kxtest::lobbyInsertSql({
             {lobby, "2016-12-05 09:00:00", "Login", "U7"},
             {lobby, "2016-12-05 10:00:00", "Login", "u7"},
             {lobby, "2016-12-05 11:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "aa:bb"},
             {lobby, "2016-12-05 12:00:00", "Guest Login", nullptr, nullptr, "v4", "dangbei", nullptr, "AA:BB"},
         }) +
         kxtest::insertMatchSql({
             {match, "2016-12-05 10:00:00", "MatchCoinAdd", "1", "U7"},
             {match, "2016-12-05 11:00:00", "MatchCoinAdd", "3", "u7"},
             {match, "2016-12-05 12:00:00", "MatchCoinAdd", "5", "U7"},
             {match, "2016-12-05 13:00:00", "MatchCoinAdd", "6", "ub"},
         });
}

// Case: text compares without regard to letter case on every backend.
struct CasePair {
  const char* label;
  int type;
  const char* lower;
  const char* upper;
  int productType;
};
const CasePair kCasePairs[] = {
    {"channel", 2, R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "pelvaro-xiaomi"})",
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strChannel": "PELVARO-Xiaomi"})", 2},
    {"goods name", 2, R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strGoodsName": "KORU篮球周卡"})",
     R"({"m_strStartDate": "2016-06-01", "m_strEndDate": "2016-11-30", "m_strGoodsName": "koru篮球周卡"})", 0},
};

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

// The table description of a concrete table name (monthly or fixed).
const demodata::TableDef* definitionOf(const std::string& name) {
  static const std::regex month("_[0-9]{4}_[0-9]{1,2}$");
  for (auto db : {demodata::Database::Statistics, demodata::Database::Office})
    for (const demodata::TableDef* t : demodata::tablesOf(db))
      if (t->name == name) return t;
  const std::string family = std::regex_replace(name, month, std::string("_") + demodata::kMonthPlaceholder);
  for (const demodata::TableDef* t : demodata::tablesOf(demodata::Database::Statistics))
    if (t->name == family) return t;
  return nullptr;
}

// Copies every table of a SQLite file into the PostgreSQL database: the
// tables from their description, the rows as sqlite3 writes them as INSERTs.
void copyToPostgres(const std::string& sqliteFile, kxtest::PostgresCluster& pg) {
  std::string script = "SET client_min_messages = warning;\nBEGIN;\n", dump;
  std::istringstream tables(run("sqlite3 " + sqliteFile +
                                " \"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'\""));
  for (std::string name; std::getline(tables, name);) {
    const demodata::TableDef* def = definitionOf(name);
    if (!def) throw std::runtime_error("no description of table " + name);
    script += demodata::createTableSql(*def, demodata::Dialect::PostgreSql, name) + "\n";
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dump += ".mode insert " + lower + "\nSELECT * FROM " + name + ";\n";
  }
  const std::string dumpPath = pg.folder() + "/dump.cmd";
  std::ofstream(dumpPath, std::ios::binary) << dump;
  script += run("sqlite3 " + sqliteFile + " < " + dumpPath) + "COMMIT;\n";
  const std::string path = pg.folder() + "/load.sql";
  std::ofstream(path, std::ios::binary) << script;
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  pg.runSqlFile(path);
}

class BackendAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static kxtest::TimeZoneGuard tz("Asia/Shanghai");  // for the whole run of this program
    try {
      s_sqlite = std::make_unique<kxtest::ServerProcess>();
      s_postgres = std::make_unique<kxtest::ServerProcess>();
      const std::string stats = s_sqlite->path("statistics.db"), office = s_sqlite->path("office.db");
      fs::remove(stats);
      fs::remove(office);
      run(std::string(KORVEX_BIN_DIR) + "/korvex-demodata --scale small --statistics " + stats + " --office " + office +
          " --demo-password demo-pw --tables-until 2016-12 --force > /dev/null");
      kxtest::sqliteExec(stats, twoCaseRows());
      s_cluster = std::make_unique<kxtest::PostgresCluster>();
      s_cluster->start();
      s_cluster->runSql("CREATE EXTENSION IF NOT EXISTS citext;" + demodata::postgresPatindexSql());
      copyToPostgres(stats, *s_cluster);
      copyToPostgres(office, *s_cluster);
      const std::string init = s_cluster->initString(s_cluster->password());
      for (const char* udl : {"Korvex.udl", "Korvex_office.udl"})
        s_postgres->writeFile(udl, "[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + init + "\r\n");
      for (auto* server : {s_sqlite.get(), s_postgres.get()}) {
        server->setIni("Database", "ExcludeUserIds=u100001,u100002");
        server->setIni("Database", "ExcludePhones=13800000000");
        server->start();
      }
    } catch (const std::exception& e) {
      s_error = e.what();
    }
  }
  static void TearDownTestSuite() {
    s_sqlite.reset();
    s_postgres.reset();
    s_cluster.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(s_error.empty()) << s_error;
    for (auto [server, client] : {std::pair{s_sqlite.get(), &m_sqlite}, std::pair{s_postgres.get(), &m_postgres}}) {
      server->connect(*client, false);
      KX_Login_Request login;
      login.m_strAccount = L"demo";
      login.m_strPassword = L"demo-pw";
      ASSERT_TRUE(client->call<KX_Login_Reply>(13, login).m_bSuccess);
    }
  }

  // The reply of a request as JSON; null for a type that sends none.
  static ordered_json ask(kx::KorvexClient& client, int type, const std::string& fields, int productType) {
    client.send(1, KX_SendProductType{productType});
    ordered_json out;
    kx::withCatalogueEntry(type, [&](int, const char*, auto request, auto reply) {
      using Req = typename decltype(request)::type;
      using Rep = typename decltype(reply)::type;
      Req record{};
      if constexpr (kx::IsRecord<Req>::value) kx::fromJson(nlohmann::json::parse(fields), record);
      if constexpr (kx::IsRecord<Rep>::value) out = kx::toOrderedJson(client.call<Rep>(type, record));
    });
    return out;
  }

  // Field by field: the first field (and element) where the two differ.
  static std::string difference(const ordered_json& a, const ordered_json& b) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      const ordered_json& other = b.at(it.key());
      if (*it == other) continue;
      if (it->is_array() && other.is_array()) {
        if (it->size() != other.size())
          return it.key() + ": " + std::to_string(it->size()) + " against " + std::to_string(other.size()) + " entries";
        for (size_t i = 0; i < it->size(); ++i)
          if ((*it)[i] != other[i]) return it.key() + "[" + std::to_string(i) + "]: " + (*it)[i].dump() + " against " + other[i].dump();
      }
      return it.key() + ": " + it->dump() + " against " + other.dump();
    }
    return "";
  }

  static std::unique_ptr<kxtest::ServerProcess> s_sqlite, s_postgres;
  static std::unique_ptr<kxtest::PostgresCluster> s_cluster;
  static std::string s_error;
  kx::KorvexClient m_sqlite, m_postgres;
};

std::unique_ptr<kxtest::ServerProcess> BackendAgreement::s_sqlite, BackendAgreement::s_postgres;
std::unique_ptr<kxtest::PostgresCluster> BackendAgreement::s_cluster;
std::string BackendAgreement::s_error;

TEST_F(BackendAgreement, EveryServedTypeAnswersAlikeOnSqliteAndPostgres) {
  std::set<int> asked;
  int withRows = 0;
  for (const Request& r : kRequests) {
    if (!kx::dispatch::routeOf(r.type)) continue;  // not served yet
    asked.insert(r.type);
    const ordered_json lite = ask(m_sqlite, r.type, r.fields, r.productType);
    // Twice: the order must not change from one ask to the next.
    for (int round = 0; round < 2; ++round) {
      const ordered_json pg = ask(m_postgres, r.type, r.fields, r.productType);
      EXPECT_EQ(difference(lite, pg), "") << r.label << " (type " << r.type << ")";
    }
    for (auto it = lite.begin(); it != lite.end(); ++it)
      if (it->is_array() && !it->empty()) {
        ++withRows;
        break;
      }
  }
  // The table must reach rows, or it compares empty replies.
  EXPECT_GE(withRows, 10);
  kx::forEachCatalogueEntry([&](int type, const char*, auto, auto reply) {
    if (type == 1 || type == 13 || !kx::dispatch::routeOf(type)) return;
    if (!kx::IsRecord<typename decltype(reply)::type>::value) return;
    EXPECT_TRUE(asked.count(type)) << "type " << type << " is served: add its requests to kRequests";
  });
}

TEST_F(BackendAgreement, TextComparesWithoutRegardToCase) {
  for (const CasePair& c : kCasePairs) {
    for (kx::KorvexClient* client : {&m_sqlite, &m_postgres}) {
      const ordered_json lower = ask(*client, c.type, c.lower, c.productType);
      const ordered_json upper = ask(*client, c.type, c.upper, c.productType);
      EXPECT_GT(lower["m_iTotalCount"].get<int>(), 0) << c.label;
      EXPECT_EQ(difference(lower, upper), "") << c.label << (client == &m_sqlite ? " on SQLite" : " on PostgreSQL");
    }
  }
}

TEST_F(BackendAgreement, IdsInTwoLetterCasesAreOneUserOnEveryBackend) {
  for (kx::KorvexClient* client : {&m_sqlite, &m_postgres}) {
    const char* backend = client == &m_sqlite ? "SQLite" : "PostgreSQL";
    const ordered_json active = ask(*client, 35, R"({"m_strQueryDate": "2016-12-05"})", 0);
    EXPECT_EQ(active["m_iActiveUser"], 1) << backend;
    EXPECT_EQ(active["m_iActiveGuest"], 1) << backend;
    const ordered_json coins = ask(*client, 17, R"({"m_strStartDate": "2016-12-05", "m_iDays": 1})", 0);
    EXPECT_EQ(coins["m_vecMaxUserAdd"], ordered_json::array({9})) << backend;
    EXPECT_EQ(coins["m_vecAvgUserAdd"], ordered_json::array({7})) << backend;
  }
}

}  // namespace
