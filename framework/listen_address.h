// Where a listener binds: "host:port" texts, host names resolved as the
// server's own port resolves them, and whether a port can be bound now.
// Thread safe.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <string>

namespace zelk {

struct ListenAddress {
  std::string host;
  uint16_t port = 0;
};

// "127.0.0.1:9108", "[::1]:9108" or "localhost:9108" into host and port
// (1..65535, written in decimal digits only); false, with why in failure,
// for any other text.
bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& failure);
// An IP address text as it stands; a host name to its first IPv4 address.
// False, with why in failure, when it resolves to none.
bool resolveListenHost(const std::string& host, asio::ip::address& out, std::string& failure);
// Whether address:port can be bound now as the listeners bind it (with
// SO_REUSEADDR, so only a socket listening there stands in the way).
bool portIsFree(const asio::ip::address& address, uint16_t port, std::string& failure);

}  // namespace zelk
