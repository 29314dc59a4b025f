/*
 * Checks the options, then builds one or two SQLite databases of demo data, statistics first and
 * office second. generate() derives the day range, the pay row count and one Population and passes
 * them to buildFile, which opens a temporary database, hands a Context to a write function and
 * publishes the closed file. The write functions keep a fixed order: tables, then rows, then
 * indexes. Errors raised while writing travel as exceptions up to buildFile, which removes the
 * temporary file and turns them into a false result.
 */
#include "tools/demodata/generator.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "tools/demodata/schema.h"
#include "tools/demodata/writers.h"

namespace fs = std::filesystem;

namespace demodata {

namespace {

// First month of each monthly family, and where older rows go.
const Month kPayFirst = kPayFirstMonth;  // older: user_log_pay_2015_11
const Month kLobbyFirst{2015, 12};      // older rows are not read, so none are written
const Month kZeroPriceFirst{2016, 3};   // the offer started in March 2016
const Month kMatchFirst = kMatchFirstMonth;  // older: user_log_match
const Month kEarliest{2015, 1};
const Month kLatest{2030, 12};

// The first month counts, so months - 1 steps are taken: 2016-06 with 6 months ends at 2016-11.
Month lastMonthOf(const Options& o) {
  Month m = o.from;
  for (int i = 1; i < o.months; ++i) m = m.next();
  return m;
}

// An explicit count wins, even 0, since -1 marks an option not given. Next comes the scale's
// monthly count, and last its total divided by the months and rounded up: large over six months
// gives (10000000 + 5) / 6 = 1666667 rows a month. The division needs months of at least 1, which
// validate has ensured.
int64_t resolvePayRows(const Options& o, const Scale& s) {
  if (o.payRowsPerMonth >= 0) return o.payRowsPerMonth;
  if (s.payRowsPerMonth > 0) return s.payRowsPerMonth;
  return (s.payRowsTotal + o.months - 1) / o.months;
}

using Created = std::vector<std::pair<const TableDef*, std::string>>;

// Returns the definition and real name of each table created, so that createIndexes later covers
// exactly the same tables. A monthly definition yields one table per month through until
// inclusive: lobby tables up to 2030-12 start at 2015-12, 181 in all.
Created createTables(SqliteFile& db, Database which, const Month& until) {
  Created created;
  for (const TableDef* t : tablesOf(which)) {
    if (!t->monthly()) {
      created.emplace_back(t, t->name);
      continue;
    }
    // Families are told apart by address. A monthly one not named here falls to kMatchFirst, so a
    // new family with another first month needs its own case.
    const Month first = t == &payTable() ? kPayFirst : t == &lobbyTable() ? kLobbyFirst
                        : t == &zeroPriceTable() ? kZeroPriceFirst : kMatchFirst;
    for (Month m = first; !(until < m); m = m.next()) created.emplace_back(t, t->nameFor(m));
  }
  for (const auto& [t, name] : created) db.exec(createTableSql(*t, Dialect::Sqlite, name));
  return created;
}

// Indexes last: building them once over the loaded rows is much faster than
// keeping them up to date row by row.
void createIndexes(SqliteFile& db, const Created& created) {
  for (const auto& [t, name] : created)
    for (const std::string& ix : createIndexSql(*t, Dialect::Sqlite, name)) db.exec(ix);
}

void writeStatisticsFile(Context& ctx) {
  const Options& o = ctx.options;
  // Raised to the last month with data, or inserts would find no table: 2016-06 with 6 months and
  // --tables-until 2016-08 creates tables through 2016-11.
  Month until = o.tablesUntil;
  if (until < lastMonthOf(o)) until = lastMonthOf(o);
  const Created created = createTables(ctx.db, Database::Statistics, until);
  Month m = o.from;
  for (int i = 0; i < o.months; ++i, m = m.next()) {
    std::cout << "  month " << m.year << "-" << m.month << std::endl;
    // Months before the first pay table go to the older one, so several months may share it; match
    // rows below are treated the same way.
    writePayMonth(ctx, m, m < kPayFirst ? payOlderTable().name : payTable().nameFor(m));
    // Early months are skipped here, not redirected: with --from 2015-10 the lobby log starts at
    // the third month.
    if (!(m < kLobbyFirst)) writeLobbyMonth(ctx, m, lobbyTable().nameFor(m));
    if (!(m < kZeroPriceFirst)) writeZeroPriceMonth(ctx, m, zeroPriceTable().nameFor(m));
    writeMatchMonth(ctx, m, m < kMatchFirst ? matchOlderTable().name : matchTable().nameFor(m));
    // Runs at most once, when the range covers the first match month. That month then has rows in
    // both the older table and its own.
    if (m == kMatchFirst) writeOldMatchServers(ctx, m, matchOlderTable().name);
  }
  writeSystemInfo(ctx);
  writeDevices(ctx);
  std::cout << "  indexes" << std::endl;
  createIndexes(ctx.db, created);
  // The limit has to be set before ANALYZE on the same connection; it caps roughly how many rows
  // SQLite examines per index, which keeps this step short on large files.
  ctx.db.exec("PRAGMA analysis_limit=1000; ANALYZE;");
}

void writeOfficeFile(Context& ctx) {
  const Created created = createTables(ctx.db, Database::Office, ctx.options.tablesUntil);
  writeToolUsers(ctx);
  writeCards(ctx);
  createIndexes(ctx.db, created);
}

// Moves the finished temporary file to path. Without force a hard link
// publishes it only if path does not exist (no race with another writer).
void publish(const std::string& temp, const std::string& path, bool force) {
  if (force) {
    fs::rename(temp, path);
    return;
  }
  // link fails with EEXIST when path is taken, so test and creation are one step. On success both
  // names refer to the same file, and removing temp leaves the data at path.
  if (::link(temp.c_str(), path.c_str()) == 0) {
    fs::remove(temp);
    return;
  }
  // Saved at once, because later calls may overwrite errno.
  const int err = errno;
  if (err == EEXIST) throw SqliteError(path + " appeared while it was being generated; not replaced (use --force)");
  // File systems without hard links: check, then rename.
  if (fs::exists(path)) throw SqliteError(path + " exists; not replaced (use --force)");
  fs::rename(temp, path);
}

template <class Fn>
bool buildFile(const std::string& path, const Options& o, const Scale& s, const Population& people, int64_t firstDay,
               int64_t lastDay, int64_t payRows, const char* what, Fn&& write) {
  // Beside path, hence on the same file system, which link and rename both need. The process id
  // keeps parallel runs apart.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  try {
    {
      // The inner block ends the lifetime of ctx and db before publish moves the file.
      SqliteFile db(temp);
      Context ctx{o, s, people, db, firstDay, lastDay, payRows, {}, {}};
      // Zeroed for each file, so nothing carries over from statistics to office.
      ctx.paid.assign(static_cast<size_t>(people.size() + Population::kInternal), 0);
      std::cout << what << " database " << path << std::endl;
      write(ctx);
      db.close();
      int64_t total = 0;
      for (const auto& [table, rows] : ctx.written) {
        if (rows) std::cout << "  " << table << ": " << rows << " rows" << std::endl;
        total += rows;
      }
      std::cout << "  " << total << " rows" << std::endl;
    }
    publish(temp, path, o.force);
    return true;
  } catch (const std::exception& e) {
    // The error_code form does not throw, so the original error still gets reported.
    fs::remove(temp, ec);
    std::cerr << "korvex-demodata: " << what << " database " << path << ": " << e.what() << std::endl;
    return false;
  }
}

}  // namespace

// Scale is filled by position, so a field inserted or moved in the struct shifts the numbers here.
// small reads as 2000 users, 2000 pay rows a month, no total, 150 daily active users and so on. An
// unknown name leaves out untouched.
bool scaleNamed(const std::string& name, Scale& out) {
  if (name == "small") {
    out = Scale{2000, 2000, 0, 150, 30, 25, 8, 300, 20};
  } else if (name == "demo") {
    out = Scale{40000, 40000, 0, 1500, 200, 150, 60, 6000, 200};
  } else if (name == "large") {
    // Ten million pay rows over the months (1.7 million a month over six).
    out = Scale{1500000, 0, 10000000, 8000, 1000, 600, 400, 60000, 2000};
  } else {
    return false;
  }
  return true;
}

std::string validate(const Options& o) {
  Scale s;
  if (!scaleNamed(o.scale, s)) return "unknown scale '" + o.scale + "' (small, demo or large)";
  if (o.statisticsPath.empty() && o.officePath.empty()) return "nothing to write: give --statistics and/or --office";
  if (!o.statisticsPath.empty() && !o.officePath.empty() &&
      fs::weakly_canonical(o.statisticsPath) == fs::weakly_canonical(o.officePath))
    return "--statistics and --office name the same file";
  if (o.from < kEarliest || kLatest < o.from) return "--from must lie between 2015-01 and 2030-12";
  if (o.months < 1 || o.months > 120) return "--months must be 1 to 120";
  // Comes after the check of months, which bounds the loop in lastMonthOf. From 2030-06, 7 months
  // just fit and 8 do not.
  if (kLatest < lastMonthOf(o)) return "the months must end by 2030-12";
  // -1 passes because it stands for the scale's own count.
  if (o.payRowsPerMonth < -1 || o.payRowsPerMonth > 50000000) return "--pay-rows-per-month must be 0 to 50000000";
  if (o.zeroPriceUsersPerDay < -1 || o.zeroPriceUsersPerDay > 1000000)
    return "--zero-price-users-per-day must be 0 to 1000000";
  if (o.tablesUntil < kEarliest || kLatest < o.tablesUntil) return "--tables-until must lie between 2015-01 and 2030-12";
  if (o.demoPassword.empty() || o.demoPassword.size() > 128) return "--demo-password must be 1 to 128 characters";
  // Refusing early spares a long build; publish tests again, since a file may appear meanwhile.
  for (const std::string* p : {&o.statisticsPath, &o.officePath})
    if (!p->empty() && !o.force && fs::exists(*p)) return *p + " exists; not replaced (use --force)";
  return {};
}

// Returns 2 for unusable options, 1 when a build fails and 0 on success.
int generate(const Options& o) {
  const std::string problem = validate(o);
  if (!problem.empty()) {
    std::cerr << "korvex-demodata: " << problem << std::endl;
    return 2;
  }
  Scale s;
  scaleNamed(o.scale, s);
  if (o.zeroPriceUsersPerDay >= 0) s.zeroPriceUsersPerDay = o.zeroPriceUsersPerDay;
  const auto started = std::chrono::steady_clock::now();
  const int64_t firstDay = daysFromCivil(o.from.year, o.from.month, 1);
  const Month last = lastMonthOf(o);
  // Inclusive, hence the + 1 in the day count below: 2016-06 through 2016-11 gives 183 days.
  const int64_t lastDay = daysFromCivil(last.year, last.month, 1) + daysInMonth(last) - 1;
  // Built once and handed to both files, so they describe the same users.
  const Population people(o.seed, s.users, firstDay, lastDay - firstDay + 1);
  const int64_t payRows = resolvePayRows(o, s);
  bool ok = true;
  if (!o.statisticsPath.empty())
    ok = buildFile(o.statisticsPath, o, s, people, firstDay, lastDay, payRows, "statistics", writeStatisticsFile) && ok;
  // A failed statistics build skips office, while a failed office build leaves the published
  // statistics file in place.
  if (ok && !o.officePath.empty())
    ok = buildFile(o.officePath, o, s, people, firstDay, lastDay, payRows, "office", writeOfficeFile) && ok;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << (ok ? "done" : "failed") << " in " << static_cast<int64_t>(seconds + 0.5) << " s" << std::endl;
  return ok ? 0 : 1;
}

}  // namespace demodata
