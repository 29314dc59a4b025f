// What a database connection is told at construction: its Data Link file,
// how long to wait between reopening attempts, and the operator's internal
// accounts that statistics queries can leave out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "framework/zelk_string.h"

namespace kx {

// The operator's internal accounts. List B is list A without its last user id.
struct ExclusionList {
  std::vector<zelk::String> userIds;
  std::vector<zelk::String> phones;
};

struct DatabaseSettings {
  // The Data Link file as configured; absent: the connection's own default file.
  std::optional<zelk::String> dataLinkFile;
  // Least time between two reopening attempts, ms, as configured (a negative value is refused).
  int32_t reattemptTime = 60000;
  // Internal accounts (list A).
  ExclusionList exclusion;
  // Longest time one statement may run, seconds; 0 = no limit (a negative value is refused).
  int32_t queryTimeout = 120;
};

}  // namespace kx
