// The writers of the generated tables. Each writes one table (or one month
// of a log family) inside one transaction, with one prepared INSERT.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/demodata/generator.h"
#include "tools/demodata/population.h"
#include "tools/demodata/schema.h"
#include "tools/demodata/sqlite_file.h"

namespace demodata {

struct Context {
  const Options& options;
  const Scale& scale;
  const Population& people;
  SqliteFile& db;
  int64_t firstDay;        // first generated day
  int64_t lastDay;         // last generated day
  int64_t payRowsPerMonth;
  // Users that have made a finished payment (for IsFirst), by user index.
  std::vector<uint8_t> paid;
  // Rows written per table, in writing order.
  std::vector<std::pair<std::string, int64_t>> written;
};

// Position of a column among a table's insert columns; throws when the
// schema has no such column, so a writer cannot drift from the schema.
class Columns {
 public:
  explicit Columns(const TableDef& table) : m_vecNames(table.insertColumns()) {}
  int operator[](const char* name) const;
  // The insert columns, in declaration order.
  const std::vector<std::string>& names() const { return m_vecNames; }

 private:
  std::vector<std::string> m_vecNames;
};

// Days [first, last] of a month, as days since 1970-01-01.
std::pair<int64_t, int64_t> daysOf(const Month& month);
// Splits total over the days [first, last] (weekends and holidays busier); exact sum.
std::vector<int64_t> spreadOverDays(int64_t total, int64_t first, int64_t last);

// One month of the pay log (Pay, Cost and UseItem events) into table.
void writePayMonth(Context& ctx, const Month& month, const std::string& table);
// One month of the lobby log: online samples, registrations, logins, guest logins, phone binding.
void writeLobbyMonth(Context& ctx, const Month& month, const std::string& table);
// One month of the zero-price purchase log.
void writeZeroPriceMonth(Context& ctx, const Month& month, const std::string& table);
// One month of the MOVRA match log.
void writeMatchMonth(Context& ctx, const Month& month, const std::string& table);
// The events that the older match servers wrote into table during the first
// three weeks of month (the event's first month): three in ten players.
void writeOldMatchServers(Context& ctx, const Month& month, const std::string& table);
// System_Info_Log and a few device rows of xAccount_tab.
void writeSystemInfo(Context& ctx);
void writeDevices(Context& ctx);
// The office tables: tool users, card batches, cards.
void writeToolUsers(Context& ctx);
void writeCards(Context& ctx);

// Runs fn inside BEGIN/COMMIT and records the rows it wrote under table.
template <class Fn>
void inTransaction(Context& ctx, const std::string& table, Fn&& fn) {
  ctx.db.exec("BEGIN");
  const int64_t rows = fn();
  ctx.db.exec("COMMIT");
  for (auto& [name, count] : ctx.written)
    if (name == table) {
      count += rows;
      return;
    }
  ctx.written.emplace_back(table, rows);
}

}  // namespace demodata
