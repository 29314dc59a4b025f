// The nightly trigger: armed at start, it fires once in the first minute
// after local midnight and is re-armed in the first minute after one
// o'clock. The instant is passed in, so the window logic is testable with
// given times.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// True when now lies between today hour:00:00 and today hour:01:00 (local
// time), both included; false for an hour above 23.
bool inDailyWindow(unsigned hour, int64_t now);

class NightlyTrigger {
 public:
  // count: one attempt of the nightly count, true on success.
  // save: called once after the first successful attempt.
  NightlyTrigger(std::function<bool()> count, std::function<void()> save)
      : m_count(std::move(count)), m_save(std::move(save)) {}
  NightlyTrigger() = default;
  void bind(std::function<bool()> count, std::function<void()> save) {
    m_count = std::move(count);
    m_save = std::move(save);
  }

  // Runs once per application tick, after the queued requests.
  void onTick(int64_t now);
  bool armed() const { return m_bArmed; }

 private:
  std::function<bool()> m_count;
  std::function<void()> m_save;
  bool m_bArmed = true;
  int64_t m_iClockSecond = 0;  // the second m_local was read for
  bool m_bClockRead = false;
  std::tm m_local{};
};
