// What a query knows of the connection that asked: handed to every query
// operation by the dispatcher, built from that connection's session.
#pragma once

#include <cstdint>

namespace kx {

struct QueryContext {
  // The product type the connection sent (type 1); 0 until it sent one.
  int32_t productType = 0;
};

}  // namespace kx
