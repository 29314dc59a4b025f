#include "service/nightly_trigger.h"

#include "framework/zelk_log.h"
#include "framework/zelk_time.h"

bool inDailyWindow(unsigned hour, int64_t now) {
  if (hour > 23) return false;
  const std::tm today = zelk::Time(now).getLocalTime();
  const int year = today.tm_year + 1900, month = today.tm_mon + 1, day = today.tm_mday;
  zelk::Time begin, end;
  if (!begin.convertFromString(zelk::wformat(L"%d-%d-%d %d:%d:%d", year, month, day, static_cast<int>(hour), 0, 0)) ||
      !end.convertFromString(zelk::wformat(L"%d-%d-%d %d:%d:%d", year, month, day, static_cast<int>(hour), 1, 0)))
    return false;
  return now >= begin.seconds() && now <= end.seconds();
}

void NightlyTrigger::onTick(int64_t now) {
  if (m_bArmed && inDailyWindow(0, now)) {
    m_bArmed = false;
    bool counted = false;
    for (int attempt = 0; attempt < 2 && !counted; ++attempt) counted = m_count && m_count();
    if (counted) {
      if (m_save) m_save();
    } else {
      zelk::Log::error(L"Read_AsyOverviewPay Fail !!");
    }
  }
  if (inDailyWindow(1, now)) m_bArmed = true;
}
