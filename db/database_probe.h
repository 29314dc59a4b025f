// A probe of a database on a connection of its own: opened from the Data
// Link file, asked "SELECT 1" and closed, without log lines, so that a
// health check neither waits for the server's connection (busy with a
// query on the main system thread) nor fills the log while a database is
// down. Thread safe: any thread, each call its own connection.
#pragma once

#include <cstdint>

#include "framework/zelk_string.h"

namespace kx {

struct ProbeResult {
  bool answered = false;  // opened and answered SELECT 1
  zelk::String failure;   // why not, when not
  double seconds = 0;     // how long opening and the statement took
};

// connectionString: "File Name=<Data Link file>", as the server's
// connections use it. The statement may run timeoutSeconds at most; the
// opening takes what the client's own login time-out allows.
ProbeResult ProbeDatabase(const zelk::String& connectionString, uint32_t timeoutSeconds);

}  // namespace kx
