/*
 * Decides from an address's counted failures whether its login is served, delayed or cut off.
 */
#include "net/korvex_login_guard.h"

Korvex_LoginGuard::Admission Korvex_LoginGuard::admit(const std::string& address) {
  Admission a;
  if (m_exempt.contains(address)) return a;
  if (m_throttle.failures(address) >= m_iCloseAfter) {
    a.close = true;
    return a;
  }
  // Rounded up, so a remaining 0.2 ms waits 1 ms, not 0.
  a.delay = std::chrono::ceil<std::chrono::milliseconds>(m_throttle.waitFor(address));
  return a;
}

bool Korvex_LoginGuard::loggedIn(const std::string& address, bool success) {
  if (m_exempt.contains(address)) return false;
  if (success) {
    m_throttle.succeeded(address);
    return false;
  }
  // Equality reports the crossing once: with 5 free failures the fifth gives true, the sixth
  // false.
  return m_throttle.failed(address) == m_throttle.policy().freeFailures;
}

std::string Korvex_LoginGuard::addressOf(const std::string& peerName) {
  // The last colon, since v6 addresses contain colons: "[::1]:80" gives "::1".
  const size_t colon = peerName.rfind(':');
  std::string address = colon == std::string::npos ? peerName : peerName.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  return address;
}
