// Guards the login (request type 13) per peer address: after 5 failed
// logins that follow each other within 15 minutes, each further login of
// that address waits before it is served (1 s, then doubling, at most
// 15 minutes), and a login of an address with 20 failures closes its
// connection unserved. A successful login forgets the address. The network
// thread asks it before a login is queued; the main system thread tells it
// each login's outcome. Thread safe.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "framework/failure_throttle.h"

class Korvex_LoginGuard {
 public:
  struct Policy {
    zelk::FailureThrottle::Policy throttle{};
    int closeAfter = 20;
    // Addresses left unguarded: the console's gateway, whose logins all come
    // from its one address (it throttles per staff address and account itself);
    // guarding it would let a few wrong passwords lock every staff member out.
    std::vector<std::string> exempt;
  };
  Korvex_LoginGuard() : Korvex_LoginGuard(Policy{}) {}
  explicit Korvex_LoginGuard(Policy policy)
      : m_throttle(policy.throttle),
        m_iCloseAfter(policy.closeAfter),
        m_exempt(policy.exempt.begin(), policy.exempt.end()) {}

  struct Admission {
    bool close = false;                  // close the connection, the login unserved
    std::chrono::milliseconds delay{0};  // serve the login after this wait
  };
  // What to do with a login from address now.
  Admission admit(const std::string& address);
  // Records the outcome of a login from address; true when this failure is
  // the one from which the address is throttled (for the audit line).
  bool loggedIn(const std::string& address, bool success);
  // Failures of address counted now.
  int failures(const std::string& address) { return m_throttle.failures(address); }

  // The address of a peer name "ip:port" ("[v6]:port" too).
  static std::string addressOf(const std::string& peerName);

 private:
  zelk::FailureThrottle m_throttle;
  const int m_iCloseAfter;
  const std::set<std::string> m_exempt;
};
