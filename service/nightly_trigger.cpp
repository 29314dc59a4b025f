#include "service/nightly_trigger.h"

#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

// The window runs from hour:00:00 to hour:01:00, both included: read off the
// local clock fields, so the per-tick test builds and parses no instants.
namespace {
bool inDailyWindow(unsigned hour, const std::tm& t) {
  return hour <= 23 && t.tm_hour == static_cast<int>(hour) && (t.tm_min == 0 || (t.tm_min == 1 && t.tm_sec == 0));
}
}  // namespace

bool inDailyWindow(unsigned hour, int64_t now) { return inDailyWindow(hour, zelk::Time(now).getLocalTime()); }

void NightlyTrigger::onTick(int64_t now) {
  // Ticks come far more often than once a second: the local clock is read once per second.
  if (now != m_iClockSecond || !m_bClockRead) {
    m_local = zelk::Time(now).getLocalTime();
    m_iClockSecond = now;
    m_bClockRead = true;
  }
  if (m_bArmed && inDailyWindow(0, m_local)) {
    m_bArmed = false;
    bool counted = false;
    for (int attempt = 0; attempt < 2 && !counted; ++attempt) counted = m_count && m_count();
    zelk::serverMetrics().nightlyRuns.labels({counted ? "succeeded" : "failed"}).inc();
    if (counted) {
      zelk::serverMetrics().nightlyLastSuccess.set(static_cast<double>(now));
      if (m_save) m_save();
    } else {
      zelk::Log::error(L"Read_AsyOverviewPay Fail !!");
    }
  }
  if (inDailyWindow(1, m_local)) m_bArmed = true;
}
