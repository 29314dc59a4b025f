// Small pieces of a test's environment: free ports, the time zone, SQLite
// statements on a file.
#pragma once

#include <cstdint>
#include <string>

namespace kxtest {

// A free TCP port on 127.0.0.1 (bound once with port 0, then released).
uint16_t freePort();
// Sets TZ for this process (and the servers it starts).
void setTimeZone(const char* tz);
// Runs SQL statements on a SQLite file (created when missing); fails the test on error.
void sqliteExec(const std::string& path, const std::string& sql);

}  // namespace kxtest
