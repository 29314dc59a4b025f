// What a query knows of the connection whose request it answers. The
// dispatcher fills it from that connection's session before each call.
#pragma once

#include <cstdint>

namespace kx {

struct QueryContext {
  // The product type the connection announced (request type 1); 0 until then.
  int32_t productType = 0;
};

}  // namespace kx
