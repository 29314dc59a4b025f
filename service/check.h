// KorvexSvr -check: what the server would read and open, without serving.
#pragma once

#include <string>
#include <vector>

#include "service/settings.h"

// Prints every key the server reads (value, and whether from the file or
// the default), then checks strictly what the server at start only warns
// about: each note about the ini file (a number that reads otherwise than
// written, an unknown section or key, a line that is not key=value) fails,
// as does a Data Link file that others may read. Then it opens both Data
// Link files and runs one trivial statement on each, parses the three XML
// data files, checks that the tool port and the metrics port (when one is
// set) can be bound now and that the log folder is writable. The exit
// code: 0 when all passed, kCheckFailed otherwise.
int RunCheck(const ServerSettings& settings, const std::vector<SettingRead>& reads,
             const std::vector<SettingNote>& notes);

inline constexpr int kCheckFailed = 3;
