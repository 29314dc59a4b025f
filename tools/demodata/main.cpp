// korvex-demodata: writes demo statistics and office databases (SQLite), or
// prints the schema of either database in one of three SQL dialects.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "tools/demodata/generator.h"
#include "tools/demodata/schema.h"

// Runs in one of two modes after parsing: with --print-schema it emits DDL and returns without
// touching a database, otherwise it completes Options and leaves the work to generate. Bad month
// texts end with exit code 2, a failed write with 1.
int main(int argc, char** argv) {
  using namespace demodata;
  CLI::App app{"Writes fresh SQLite statistics and office databases with reproducible demo data for KorvexSvr."};
  Options o;
  // Months arrive as text and are parsed further down. These default texts therefore override the
  // Month defaults in Options, and a changed default has to be changed here too.
  std::string from = "2016-06", tablesUntil = "2030-12", printSchema, database = "statistics", schemaOut;
  app.add_option("--statistics", o.statisticsPath, "statistics database file to write");
  app.add_option("--office", o.officePath, "office database file to write");
  app.add_option("--seed", o.seed, "seed: the same seed gives the same content")->capture_default_str();
  app.add_option("--from", from, "first month, YYYY-MM")->capture_default_str();
  app.add_option("--months", o.months, "number of months with data")->capture_default_str();
  // The default is described in words because the stored value is the marker -1, which would mean
  // nothing in the help text.
  app.add_option("--pay-rows-per-month", o.payRowsPerMonth, "rows of each monthly pay table (default: the scale's)");
  app.add_option("--zero-price-users-per-day", o.zeroPriceUsersPerDay,
                 "users of the zero-price offer per day (default: the scale's)");
  app.add_option("--scale", o.scale, "small, demo or large")->capture_default_str();
  app.add_option("--tables-until", tablesUntil, "create (empty) log tables for every month up to this one, YYYY-MM")
      ->capture_default_str();
  // The environment variable counts when the option is absent from the command line; an option
  // given there wins.
  app.add_option("--demo-password", o.demoPassword,
                 "password of the tool user 'demo' (default: korvex-demo; also from KORVEX_DEMO_PASSWORD)")
      ->envname("KORVEX_DEMO_PASSWORD");
  app.add_flag("--force", o.force, "replace existing files");
  app.add_option("--print-schema", printSchema,
                 "print the DDL instead: sqlite, postgresql, sqlserver, or postgresql-partitioned (each log family "
                 "a table partitioned by month, the monthly tables its partitions)")
      ->check(CLI::IsMember({"sqlite", "postgresql", "sqlserver", "postgresql-partitioned"}));
  app.add_option("--database", database, "database whose DDL --print-schema prints: statistics or office")
      ->check(CLI::IsMember({"statistics", "office"}))
      ->capture_default_str();
  app.add_option("--schema-out", schemaOut, "file that --print-schema writes instead of standard output");
  std::string monthRange;
  app.add_option("--month-range", monthRange,
                 "with --print-schema: only the monthly log tables of these months, YYYY-MM..YYYY-MM "
                 "(e.g. next year's: 2027-01..2027-12)");
  // On --help or a parse error this macro returns from main with CLI11's exit code, so the code
  // below sees values that passed the checks above.
  CLI11_PARSE(app, argc, argv);

  if (!printSchema.empty()) {
    const bool partitioned = printSchema == "postgresql-partitioned";
    // IsMember has limited the names, so the last case covers exactly postgresql and
    // postgresql-partitioned.
    const Dialect d = printSchema == "sqlite"                       ? Dialect::Sqlite
                      : printSchema == "sqlserver"                  ? Dialect::SqlServer
                                                                    : Dialect::PostgreSql;
    std::string script;
    if (monthRange.empty()) {
      // The office database has no monthly tables: its partitioned layout is the plain one.
      script = partitioned && database == "statistics"
                   ? partitionedSchemaScript()
                   : schemaScript(database == "office" ? Database::Office : Database::Statistics, d);
    } else {
      // For 2027-01..2027-12 dots is 7, so the months are read from positions 0 and 9. The npos
      // test must stay first, as npos + 2 would wrap round to 1. Equal months are accepted as a
      // range of one.
      const size_t dots = monthRange.find("..");
      Month first, last;
      if (dots == std::string::npos || !parseMonth(monthRange.substr(0, dots), first) ||
          !parseMonth(monthRange.substr(dots + 2), last) || last < first) {
        std::cerr << "korvex-demodata: --month-range '" << monthRange << "' is not YYYY-MM..YYYY-MM (first to last)"
                  << std::endl;
        return 2;
      }
      // --database is not consulted here, since the monthly tables belong to statistics.
      script = partitioned ? partitionsScript(first, last) : monthlyTablesScript(d, first, last);
    }
    if (schemaOut.empty()) {
      std::cout << script;
      return std::cout.good() ? 0 : 1;
    }
    // Binary mode keeps the script's line ends as they are on every platform. An existing file is
    // overwritten without --force.
    std::ofstream out(schemaOut, std::ios::binary | std::ios::trunc);
    out << script;
    // Closing flushes the buffer, so the single test below covers a failed open, write or flush.
    out.close();
    if (!out) {
      std::cerr << "korvex-demodata: cannot write " << schemaOut << std::endl;
      return 1;
    }
    return 0;
  }
  // Reached when generating data, so --print-schema never parses --from or --tables-until. The
  // permitted span of years is left to validate.
  if (!parseMonth(from, o.from)) {
    std::cerr << "korvex-demodata: --from '" << from << "' is not a month (YYYY-MM)" << std::endl;
    return 2;
  }
  if (!parseMonth(tablesUntil, o.tablesUntil)) {
    std::cerr << "korvex-demodata: --tables-until '" << tablesUntil << "' is not a month (YYYY-MM)" << std::endl;
    return 2;
  }
  return generate(o);
}
