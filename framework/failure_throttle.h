// Counts failed attempts (logins) per key (an account, a peer address) and
// says how long a key must wait before its next attempt: failures count
// while each follows the last within `window`. Nothing for the first
// `freeFailures` failures, then a wait
// that doubles with each further failure (1 s, 2 s, 4 s, ... at most
// `maxWait`). A success forgets the key. Keys without a failure inside the
// window are forgotten, so the table stays small. Thread safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zelk {

class FailureThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Policy {
    int freeFailures = 5;
    std::chrono::seconds window{15 * 60};
    std::chrono::seconds maxWait{15 * 60};
    // Most keys remembered; the oldest are forgotten beyond it.
    size_t maxKeys = 100000;
  };

  FailureThrottle() : FailureThrottle(Policy{}) {}
  explicit FailureThrottle(Policy policy) : m_policy(policy) {}

  // How long key must still wait before an attempt (zero: it may try now).
  Clock::duration waitFor(const std::string& key, Clock::time_point now = Clock::now());
  // Records a failed attempt of key; the failures now counted in the window.
  int failed(const std::string& key, Clock::time_point now = Clock::now());
  // Forgets key after a successful attempt.
  void succeeded(const std::string& key);
  // Failures of key counted now (for tests and metrics).
  int failures(const std::string& key, Clock::time_point now = Clock::now());
  // Is key being throttled (more failures than the free ones)?
  bool throttled(const std::string& key, Clock::time_point now = Clock::now()) {
    return failures(key, now) >= m_policy.freeFailures;
  }
  const Policy& policy() const { return m_policy; }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point first;  // of the window's failures
    Clock::time_point last;
  };
  // The entry of key with failures older than the window dropped; under m_lock.
  Entry* current(const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);

  const Policy m_policy;  // constant after construction
  std::mutex m_lock;
  std::map<std::string, Entry> m_entries;  // under m_lock
};

}  // namespace zelk
