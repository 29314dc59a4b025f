// Every log line a test run's servers wrote (server processes and in-process
// log captures) is kept in one folder of the build, with the secrets the
// tests used, so that one check at the end of the suite can prove that no
// secret reached any log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

// <build>/test-logs; created on first use.
std::filesystem::path logArchiveFolder();
// Keeps text as one more archived log; kind names its source ("server", "capture").
void archiveLog(const std::string& kind, const std::string& text);
// Notes a secret made up at run time (a random database password) for the check.
void noteSecret(const std::string& secret);
// The fixed secrets of the suite and every one noted so far by any test program.
std::vector<std::string> knownSecrets();

}  // namespace kxtest
