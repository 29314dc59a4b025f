// Unpacking of every catalogued record from an envelope's payload: the
// first byte picks the type, the rest is the payload, read as the request
// record (as the server does) and as the reply record (as the client does).
// A record that unpacks whole packs to bytes that unpack whole again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/catalogue.h"
#include "proto/record_codec.h"

namespace {

std::vector<int> catalogueTypes() {
  std::vector<int> types;
  kx::forEachCatalogueEntry([&](int type, const char*, auto, auto) { types.push_back(type); });
  return types;
}

template <class R>
void unpackAndRepack(const uint8_t* data, size_t size) {
  if constexpr (!std::is_same_v<R, kx::NoRecord>) {
    R record{};
    PackReader in(data, size);
    if (kx::unpackRecord(in, record) != kx::ReadStatus::Complete) return;
    CCmdPackager out;
    kx::packRecord(record, out);
    R again{};
    if (kx::unpackRecord(out.buffer(), again) != kx::ReadStatus::Complete) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<int> types = catalogueTypes();
  if (size == 0) return 0;
  const int type = types[data[0] % types.size()];
  kx::withCatalogueEntry(type, [&](int, const char*, auto req, auto rep) {
    unpackAndRepack<typename decltype(req)::type>(data + 1, size - 1);
    unpackAndRepack<typename decltype(rep)::type>(data + 1, size - 1);
  });
  return 0;
}
