// The Data Link parser on arbitrary file contents: the init string of the
// file, its pairs, and the client and target they name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "db/ado/datalink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const zelk::String init = zelk::ado::initStringOfFile(bytes);
  for (const zelk::ado::InitPair& p : zelk::ado::parseInitString(init)) zelk::ado::odbcValue(p.value);
  try {
    zelk::ado::dataLinkFromInitString(init, "/srv/korvex");
  } catch (const zelk::ado::ClientFailure&) {
  }
  zelk::ado::dataLinkPathOf(init);
  return 0;
}
