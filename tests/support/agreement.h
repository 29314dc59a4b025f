// The requests every backend must answer alike, and what the tests that
// compare backends share: the demo data copied from SQLite into PostgreSQL
// (plain or with partitioned log families), a request asked as JSON, the
// first difference between two replies.
//
// A new query family adds its requests to agreementRequests(); a served
// type without a request there fails the agreement test.
#pragma once

#include <functional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/client/korvex_client.h"

namespace kxtest {

struct AgreementRequest {
  const char* label;
  int type;
  const char* fields;  // the request record as JSON (record field names)
  int productType = 0;
};

// Every served type, several times over the demo data (days of 2016-06 to 2016-12).
std::span<const AgreementRequest> agreementRequests();

// Runs a shell command; its standard output. Throws when it fails.
std::string runCommand(const std::string& command);

// Writes the small demo data set (korvex-demodata --scale small, tool user
// "demo" with password demoPassword, tables up to 2016-12) into two fresh
// SQLite files, with rows of 2016-12-05 that write one user and one device
// in two letter cases (U7 and u7, aa:bb and AA:BB).
void writeDemoData(const std::string& statistics, const std::string& office, const std::string& demoPassword);

enum class PostgresLayout { Plain, Partitioned };
// Copies every table of a SQLite file into a PostgreSQL database: the tables
// from their description (with Partitioned, the log families as partitioned
// parents and each monthly table as a partition of its month), the rows as
// sqlite3 writes them as INSERTs. The script is written into folder, which
// the server's user must be able to read, and run by runSqlFile.
void copyToPostgres(const std::string& sqliteFile, const std::string& folder,
                    const std::function<void(const std::string& path)>& runSqlFile,
                    PostgresLayout layout = PostgresLayout::Plain);

// Logs the client in as "demo".
void loginDemo(kx::KorvexClient& client, const std::string& password);
// The reply of a request as JSON, under the product type; null for a type that sends none.
nlohmann::ordered_json askJson(kx::KorvexClient& client, int type, const std::string& fields, int productType);
// Field by field: the first field (and element) where two replies differ; empty when none does.
std::string replyDifference(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b);

}  // namespace kxtest
