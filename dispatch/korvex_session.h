// Session state of one tool connection: logged in or not, and the product
// type that its queries read. Main system thread only.
#pragma once

#include <cstdint>

#include "net/korvex_client_socket.h"

struct Korvex_Session : ConnectionState {
  // The reply of the connection's latest login had m_bSuccess true.
  bool m_bLoggedIn = false;
  // Set by the connection's own product-type requests; 0 until then.
  int32_t m_iProductType = 0;
};
