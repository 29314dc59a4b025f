// A critical section, locked and unlocked inline.
#pragma once

#include <mutex>

namespace zelk {

class Mutex {
 public:
  void lock() { m_m.lock(); }
  void unlock() { m_m.unlock(); }
  class Guard {
   public:
    explicit Guard(Mutex& m) : m_m(m) { m_m.lock(); }
    ~Guard() { m_m.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
   private:
    Mutex& m_m;
  };
 private:
  std::mutex m_m;
};

}  // namespace zelk
