/*
 * Keeps a table of requests to ask of different backends, and carries one demo data set from
 * SQLite into PostgreSQL so that their replies can be compared. writeDemoData() fills two SQLite
 * files through the demo data tool. copyToPostgres() reads such a file back with the sqlite3
 * program, joins tables, rows and sequence positions into one SQL script, and leaves running it to
 * the caller's function. askJson() then puts a request to a server and turns the typed reply into
 * JSON, and replyDifference() names the first field in which two such replies part.
 */
#include "tests/support/agreement.h"

#include <stdio.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "dispatch/route.h"
#include "proto/catalogue.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/test_env.h"
#include "tools/client/record_json.h"
#include "tools/demodata/schema.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kxtest {

namespace {

using Request = AgreementRequest;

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
  // Both tables belong to December 2016, so they must exist before these rows are inserted. The
  // match values under U7 and u7 are 1, 3 and 5: together 9 for one user, but 6 and 3 where letter
  // case separates them, so the two ways of grouping cannot give the same figures. The guest rows
  // have a null user and differ in the case of the device instead.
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


// The table description of a concrete table name (monthly or fixed), and
// the month of a monthly one.
const demodata::TableDef* definitionOf(const std::string& name, demodata::Month* month = nullptr) {
  // Anchored at the end of the name, so only a closing year and month count as the suffix. Static,
  // because the function runs for each copied table and the pattern needs compiling only once.
  static const std::regex suffix("_([0-9]{4})_([0-9]{1,2})$");
  // An exact match is tried first and covers the tables with a fixed name. It leaves month as the
  // caller set it.
  for (auto db : {demodata::Database::Statistics, demodata::Database::Office})
    for (const demodata::TableDef* t : demodata::tablesOf(db))
      if (t->name == name) return t;
  std::smatch m;
  if (!std::regex_search(name, m, suffix)) return nullptr;
  // For user_log_pay_2016_8 the suffix starts at position 12, which leaves user_log_pay. With the
  // placeholder in place of 2016_8 this is the name to look up among the statistics tables, and
  // month becomes {2016, 8}.
  const std::string family = name.substr(0, m.position(0)) + "_" + demodata::kMonthPlaceholder;
  for (const demodata::TableDef* t : demodata::tablesOf(demodata::Database::Statistics))
    if (t->name == family) {
      if (month) *month = demodata::Month{std::stoi(m[1]), std::stoi(m[2])};
      return t;
    }
  return nullptr;
}

}  // namespace

// The span points into a static array, so it stays valid for the whole run of the program.
std::span<const AgreementRequest> agreementRequests() { return kRequests; }

// Only standard output is collected; what the command writes to standard error goes wherever the
// test's own does. The pipe is read to its end before pclose(), so a command with much output is
// never cut off. A command the shell cannot find also ends in the exception, since the shell then
// exits with a status other than 0.
std::string runCommand(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

// Old files are removed first, and a file that does not exist is no error. The tool's own output
// is thrown away, as the files are the result.
void writeDemoData(const std::string& statistics, const std::string& office, const std::string& demoPassword) {
  fs::remove(statistics);
  fs::remove(office);
  runCommand(std::string(KORVEX_BIN_DIR) + "/korvex-demodata --scale small --statistics " + statistics + " --office " +
             office + " --demo-password " + demoPassword + " --tables-until 2016-12 --force > /dev/null");
  // Has to follow the tool: the rows go into the 2016-12 tables, which exist only because of
  // --tables-until 2016-12.
  sqliteExec(statistics, twoCaseRows());
}

// The script is one transaction from BEGIN to COMMIT, so a failing statement leaves no half-loaded
// database. Its order matters: partitioned parents, then tables and partitions, then rows, then
// the sequences, which read the largest ID from the loaded rows. A sequence whose table is empty
// is left alone, because max() is null there.
void copyToPostgres(const std::string& sqliteFile, const std::string& folder,
                    const std::function<void(const std::string& path)>& runSqlFile, PostgresLayout layout) {
  std::string script = "SET client_min_messages = warning;\nBEGIN;\n", dump;
  const bool partitioned = layout == PostgresLayout::Partitioned;
  // SQLite's internal tables, such as sqlite_sequence, are left out: they have no table
  // description and would end the copy with the exception below.
  std::istringstream tables(runCommand("sqlite3 " + sqliteFile +
                                       " \"SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'\""));
  bool statistics = false;
  std::string tableSql;
  for (std::string name; std::getline(tables, name);) {
    demodata::Month month;
    const demodata::TableDef* def = definitionOf(name, &month);
    // A table without a description stops the copy; skipping it would let two backends be compared
    // over different data.
    if (!def) throw std::runtime_error("no description of table " + name);
    statistics = statistics || def->monthly();
    // In the partitioned layout the older tables are partitions made with their parents.
    if (partitioned && def->monthly())
      tableSql += demodata::createPartitionSql(*def, month) + "\n";
    else
      tableSql += demodata::createTableSql(*def, demodata::Dialect::PostgreSql, name) + "\n";
    // PostgreSQL folds unquoted names to lower case, so the INSERTs name the table in lower case,
    // while the SELECT reads it under its SQLite name.
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    dump += ".mode insert " + lower + "\nSELECT * FROM " + name + ";\n";
  }
  // The parents go in front of the partitions collected in tableSql. They are added only when the
  // file had at least one monthly table, so a file of fixed tables alone gets none.
  if (partitioned && statistics) script += demodata::partitionedSchemaScript() + "\n";
  script += tableSql;
  // The dump commands go through a file that becomes sqlite3's input. The unnamed stream is
  // destroyed at the end of its statement, so the file is complete before sqlite3 opens it.
  const std::string dumpPath = folder + "/dump.cmd";
  std::ofstream(dumpPath, std::ios::binary) << dump;
  script += runCommand("sqlite3 " + sqliteFile + " < " + dumpPath);
  // The rows came with their IDs: each ID sequence goes on after the largest,
  // so that a row the server writes gets a new one.
  script += R"(DO $$
DECLARE
  r record;
  largest bigint;
BEGIN
  FOR r IN SELECT s.oid::regclass AS seq, t.oid::regclass AS tab, a.attname AS col
           FROM pg_class s JOIN pg_depend d ON d.objid = s.oid AND d.deptype IN ('a', 'i')
           JOIN pg_class t ON t.oid = d.refobjid JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = d.refobjsubid
           WHERE s.relkind = 'S' LOOP
    EXECUTE format('SELECT max(%I) FROM %s', r.col, r.tab) INTO largest;
    IF largest IS NOT NULL THEN PERFORM setval(r.seq, largest); END IF;
  END LOOP;
END
$$;
COMMIT;
)";
  const std::string path = folder + "/load.sql";
  std::ofstream(path, std::ios::binary) << script;
  // The program that loads the script may run as another user than the test that wrote it. These
  // permissions replace the old ones, so the file ends up readable by everyone and writable by
  // nobody.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  runSqlFile(path);
}

// A refused login throws at once, so a test does not go on to compare the replies of a client that
// is not logged in.
void loginDemo(kx::KorvexClient& client, const std::string& password) {
  KX_Login_Request login;
  login.m_strAccount = L"demo";
  login.m_strPassword = zelk::StringHelper::utf8ToWide(password);
  if (!client.call<KX_Login_Reply>(13, login).m_bSuccess) throw std::runtime_error("the demo login was refused");
}

// The product type is sent before each request, 0 included, so that one set for an earlier request
// on the same connection does not carry over. No reply to it is awaited.
ordered_json askJson(kx::KorvexClient& client, int type, const std::string& fields, int productType) {
  client.send(1, KX_SendProductType{productType});
  ordered_json out;
  // The catalogue turns the number into types: the lambda receives tags whose inner types are the
  // request and reply of that entry, and is compiled for each pair. The constexpr conditions keep
  // the JSON conversions away from types that are not records.
  kx::withCatalogueEntry(type, [&](int, const char*, auto request, auto reply) {
    using Req = typename decltype(request)::type;
    using Rep = typename decltype(reply)::type;
    // Fields missing from the JSON start out value-initialised. For a request type that is not a
    // record, the fields text is not even parsed.
    Req record{};
    if constexpr (kx::IsRecord<Req>::value) kx::fromJson(nlohmann::json::parse(fields), record);
    // The request goes out as part of call(), so for a reply type that is not a record nothing is
    // sent here and out stays null.
    if constexpr (kx::IsRecord<Rep>::value) out = kx::toOrderedJson(client.call<Rep>(type, record));
  });
  return out;
}

// Walks the fields of a in their stored order and looks each up in b, so both should come from the
// same reply type: at() throws when b lacks a field, and a field found only in b is not reported.
// Two null replies have no fields to walk and count as equal. In the text, the value of a stands
// before "against", that of b after it.
std::string replyDifference(const ordered_json& a, const ordered_json& b) {
  for (auto it = a.begin(); it != a.end(); ++it) {
    const ordered_json& other = b.at(it.key());
    if (*it == other) continue;
    if (it->is_array() && other.is_array()) {
      // Lengths are compared first, which also keeps the index below within both arrays. Arrays of
      // 3 and 4 entries give "3 against 4 entries" and no element is looked at.
      if (it->size() != other.size())
        return it.key() + ": " + std::to_string(it->size()) + " against " + std::to_string(other.size()) + " entries";
      for (size_t i = 0; i < it->size(); ++i)
        if ((*it)[i] != other[i]) return it.key() + "[" + std::to_string(i) + "]: " + (*it)[i].dump() + " against " + other[i].dump();
    }
    // Reached for plain values, and when only one of the two sides is an array.
    return it.key() + ": " + it->dump() + " against " + other.dump();
  }
  return "";
}

}  // namespace kxtest
