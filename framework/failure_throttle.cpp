/*
 * Keeps one failure count per key and works out the wait from it. An expired entry is dropped when
 * its key is looked up, or along with the others when a new key meets a full table. The public
 * calls that touch the table take the lock; the two private helpers expect it to be held.
 */
#include "framework/failure_throttle.h"

#include <algorithm>

namespace zelk {

FailureThrottle::Entry* FailureThrottle::current(const std::string& key, Clock::time_point now) {
  auto it = m_entries.find(key);
  if (it == m_entries.end()) return nullptr;
  // A window without a failure since its last one starts afresh.
  if (now - it->second.last > m_policy.window) {
    m_entries.erase(it);
    return nullptr;
  }
  return &it->second;
}

void FailureThrottle::prune(Clock::time_point now) {
  for (auto it = m_entries.begin(); it != m_entries.end();)
    it = now - it->second.last > m_policy.window ? m_entries.erase(it) : std::next(it);
  // If expiry did not free enough, the keys whose last failure is oldest go until one more fits.
  while (m_entries.size() >= m_policy.maxKeys) {
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    m_entries.erase(oldest);
  }
}

FailureThrottle::Clock::duration FailureThrottle::waitFor(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  const Entry* e = current(key, now);
  if (!e || e->failures < m_policy.freeFailures) return Clock::duration::zero();
  // With 5 free failures the 5th gives 1 s, the 7th 4 s and the 15th 1024 s, cut to the default
  // 900 s. The cap of 30 keeps the shift and its value in nanoseconds within 64 bits.
  const int beyond = std::min(e->failures - m_policy.freeFailures, 30);
  const auto wait = std::min<Clock::duration>(std::chrono::seconds(1) * (int64_t{1} << beyond), m_policy.maxWait);
  const auto left = e->last + wait - now;
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

int FailureThrottle::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  Entry* e = current(key, now);
  if (!e) {
    if (m_entries.size() >= m_policy.maxKeys) prune(now);
    e = &m_entries[key];
    e->first = now;
  }
  ++e->failures;
  e->last = now;
  return e->failures;
}

void FailureThrottle::succeeded(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.erase(key);
}

int FailureThrottle::failures(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(m_lock);
  const Entry* e = current(key, now);
  return e ? e->failures : 0;
}

}  // namespace zelk
