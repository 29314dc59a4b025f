// KorvexSvr -check: what the server would read and open, without serving.
#pragma once

#include <string>
#include <vector>

#include "service/settings.h"

// Prints every key the server reads (value, and whether from the file or
// the default), the warnings about the file, then opens both Data Link files
// and runs one trivial statement on each, parses the three XML data files
// and checks that the log folder is writable. The exit code: 0 when all
// passed, kCheckFailed otherwise.
int RunCheck(const ServerSettings& settings, const std::vector<SettingRead>& reads,
             const std::vector<zelk::String>& warnings);

inline constexpr int kCheckFailed = 3;
