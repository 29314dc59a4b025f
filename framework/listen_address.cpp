/*
 * Splits a listen address into host and port, turns a host into an IP address, and tries whether
 * an address and port can be bound. The host from the first step suits the second, whose address
 * suits the third. Failures come back as false with a reason in the failure text.
 */
#include "framework/listen_address.h"

namespace zelk {

bool parseListenAddress(const std::string& text, ListenAddress& out, std::string& failure) {
  std::string host;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8080" gives "::1"
  // and "8080".
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      failure = "\"" + text + "\" is not [address]:port";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // First and last colon must be the same one, so a bare "::1:80" is refused as ambiguous.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      failure = "\"" + text + "\" is not host:port";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned long value = 0;
  // More than five characters are refused whatever the loop below computes; five can still be too
  // large, as 65536 is, and fail the range test.
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) {
    if (c < '0' || c > '9') digits = false;
    else value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (host.empty() || !digits || value == 0 || value > 65535) {
    failure = "\"" + text + "\" is not host:port with a port from 1 to 65535";
    return false;
  }
  out.host = host;
  out.port = static_cast<uint16_t>(value);
  return true;
}

bool resolveListenHost(const std::string& host, asio::ip::address& out, std::string& failure) {
  asio::error_code ec;
  // A literal address, IPv4 or IPv6, needs no lookup. Otherwise out is overwritten even when the
  // lookup then fails.
  out = asio::ip::make_address(host, ec);
  if (!ec) return true;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  // Blocks the calling thread until the lookup ends.
  asio::ip::tcp::resolver::results_type results = resolver.resolve(asio::ip::tcp::v4(), host, "", ec);
  if (ec || results.empty()) {
    failure = ec ? ec.message() : std::string("no IPv4 address");
    return false;
  }
  out = results.begin()->endpoint().address();
  return true;
}

// Binds without listening, with the same reuse_address option as HttpResponder::start. The
// acceptor closes on return, so the answer holds for that moment only.
bool portIsFree(const asio::ip::address& address, uint16_t port, std::string& failure) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  const asio::ip::tcp::endpoint endpoint(address, port);
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) return true;
  failure = ec.message();
  return false;
}

}  // namespace zelk
