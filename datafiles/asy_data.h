// AsyData.xml: the nightly count of cumulative payers, kept across restarts
// in the attributes of its OverviewPay element. Main system thread.
#pragma once

#include <cstdint>

#include "framework/zelk_string.h"

struct AsyData {
  int32_t totalPayNumPel2 = 0;
  int32_t totalPayNumPel3 = 0;
  int32_t totalPayNumPel4 = 0;
  int32_t totalPayNumPel5 = 0;
  zelk::String upToTime;
};

// Reads the five values; false when the file cannot be loaded (logged) or
// has no OverviewPay element (not logged). A missing or non-numeric count
// reads as 0, a missing time as empty.
bool ReadAsyData(AsyData& out);
// Writes the five values into the existing file's OverviewPay element;
// false when the file cannot be loaded (logged), has no such element or
// cannot be saved.
bool SaveAsyData(const AsyData& in);
