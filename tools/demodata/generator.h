// korvex-demodata: fresh SQLite statistics and office databases with
// realistic, reproducible demo data for KorvexSvr.
#pragma once

#include <cstdint>
#include <string>

#include "tools/demodata/calendar.h"

namespace demodata {

// How much data: users, rows and events per day.
struct Scale {
  int64_t users;
  int64_t payRowsPerMonth;   // rows of one monthly pay table; 0: payRowsTotal spread over the months
  int64_t payRowsTotal;
  int64_t dailyActive;       // users with a lobby login per day
  int64_t guestsPerDay;
  int64_t matchPlayersPerDay;
  int64_t zeroPriceUsersPerDay;
  int64_t cards;
  int64_t devices;
};
// "small", "demo" or "large"; false for another name.
bool scaleNamed(const std::string& name, Scale& out);

struct Options {
  std::string statisticsPath;   // empty: not written
  std::string officePath;       // empty: not written
  uint64_t seed = 1;
  Month from{2016, 6};
  int months = 6;
  int64_t payRowsPerMonth = -1;  // -1: the scale's
  int64_t zeroPriceUsersPerDay = -1;  // -1: the scale's
  std::string scale = "demo";
  bool force = false;
  // Log tables exist, empty, for every month up to this one, so that any
  // range the tool asks for (and the nightly count up to today) finds its tables.
  Month tablesUntil{2030, 12};
  std::string demoPassword = "korvex-demo";
};

// Checks the options; an empty text when they are usable, else the reason.
std::string validate(const Options& options);

// Writes the databases the options name. Each file is built under a
// temporary name beside its path and moved into place only when complete;
// an existing file is replaced only with force. Progress and a row summary go
// to stdout, errors to stderr. Returns the process exit code.
int generate(const Options& options);

}  // namespace demodata
