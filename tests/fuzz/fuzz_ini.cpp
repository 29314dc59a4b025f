// The ini reader on arbitrary file contents (any encoding, any line form).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "framework/ini_file.h"

namespace {
// One file per fuzzing process, rewritten for every input, removed at exit.
struct IniFile {
  std::string path = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/korvex_fuzz_ini_") +
                     std::to_string(::getpid()) + ".ini";
  ~IniFile() { std::remove(path.c_str()); }
};
const std::string& iniPath() {
  static const IniFile file;
  return file.path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(iniPath().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  SetIniPathForTesting(iniPath());
  ReadIniString(L"Setting", L"ServerName", L"Korvex Server");
  ReadIniValue(L"Database", L"Korvex");
  ReadIniInt(L"Database", L"ReattemptTime", 60000);
  ReadIniInt(L"Korvex Server", L"Port", 8060);
  ReadIniString(L"Korvex Server", L"IP", L"");
  ReadIniEntries();
  IniFileEncoding();
  return 0;
}
