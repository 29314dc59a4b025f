// The time parser and the request-date rules on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/query/query_helpers.h"
#include "framework/zelk_exception.h"
#include "framework/zelk_time.h"

// Runs the text through the parser, the two normalisers, each on its own copy, and requestInstant.
// A zelk::Exception from the last is an accepted refusal; one thrown by an earlier call would
// escape as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zelk::String text =
      zelk::StringHelper::utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  zelk::Time t;
  if (t.convertFromString(text)) t.convertToString();
  zelk::String dateTime = text, date = text;
  kx::normaliseDateTime(dateTime);
  kx::normaliseDate(date);
  try {
    kx::requestInstant(L"m_strStartDate", text, L"00:00:00");
  } catch (const zelk::Exception&) {
  }
  return 0;
}
