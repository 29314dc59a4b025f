// Runs after every other test of the suite: no line that any server run
// logged (server processes, in-process captures) holds a password the tests
// used.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_archive.h"

namespace {

namespace fs = std::filesystem;

TEST(SuiteLogs, HoldNoPassword) {
  const std::vector<std::string> secrets = kxtest::knownSecrets();
  size_t files = 0, lines = 0;
  for (const auto& entry : fs::directory_iterator(kxtest::logArchiveFolder())) {
    if (entry.path().extension() != ".log") continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      ++lines;
      for (const std::string& secret : secrets)
        EXPECT_EQ(line.find(secret), std::string::npos)
            << entry.path().filename().string() << ":" << number << " holds a password: " << line;
    }
  }
  std::printf("checked %zu lines of %zu logs against %zu passwords\n", lines, files, secrets.size());
}

}  // namespace
