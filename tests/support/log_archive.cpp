/*
 * Keeps log texts and secrets as files in one build folder, where several test programs can add to
 * them and any of them can read the secrets back. File names carry the process id, which keeps
 * programs apart, while a counter and a lock keep the threads of one program apart.
 */
#include "tests/support/log_archive.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace kxtest {

namespace {
// Passwords the tests write into requests, Data Link files and databases.
const char* const kFixedSecrets[] = {"s3cret-pass", "hunter2", "korvex-demo", "changed-pass"};

std::mutex g_lock;  // one writer at a time within a program
std::atomic<unsigned> g_sequence{0};
}  // namespace

fs::path logArchiveFolder() {
  const fs::path folder = fs::path(KORVEX_BIN_DIR) / "test-logs";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

void archiveLog(const std::string& kind, const std::string& text) {
  if (text.empty()) return;
  // The counter makes each name unique within the process, for example capture-4711-0.log and then
  // server-4711-1.log.
  const std::string name = kind + "-" + std::to_string(::getpid()) + "-" + std::to_string(g_sequence++) + ".log";
  std::lock_guard<std::mutex> g(g_lock);
  std::ofstream(logArchiveFolder() / name, std::ios::binary) << text;
}

void noteSecret(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard<std::mutex> g(g_lock);
  std::ofstream(logArchiveFolder() / ("secrets-" + std::to_string(::getpid()) + ".txt"), std::ios::app)
      << secret << '\n';
}

std::vector<std::string> knownSecrets() {
  std::vector<std::string> out(std::begin(kFixedSecrets), std::end(kFixedSecrets));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(logArchiveFolder(), ec)) {
    // Searching backwards from position 0 tests the prefix alone, so archived logs in the same
    // folder are passed over.
    if (entry.path().filename().string().rfind("secrets-", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace kxtest
