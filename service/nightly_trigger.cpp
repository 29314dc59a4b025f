#include "service/nightly_trigger.h"

#include "framework/server_metrics.h"
#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

// The window runs from hour:00:00 to hour:01:00, both included: read off the
// local clock fields, so the per-tick test builds and parses no instants.
bool inDailyWindow(unsigned hour, int64_t now) {
  if (hour > 23) return false;
  const std::tm t = zelk::Time(now).getLocalTime();
  return t.tm_hour == static_cast<int>(hour) && (t.tm_min == 0 || (t.tm_min == 1 && t.tm_sec == 0));
}

void NightlyTrigger::onTick(int64_t now) {
  if (m_bArmed && inDailyWindow(0, now)) {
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
  if (inDailyWindow(1, now)) m_bArmed = true;
}
