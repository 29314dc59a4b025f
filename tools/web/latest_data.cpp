#include "tools/web/latest_data.h"

#include <ctime>
#include <optional>

#include "tools/web/session_call.h"
#include "tools/web/web_records.h"

namespace kx::web {

namespace {

using namespace std::chrono;

std::string dayText(sys_days d) {
  const year_month_day ymd{d};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

bool parseDay(const std::string& text, sys_days& out) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return false;
  const year_month_day ymd{year{y}, month{m}, day{d}};
  if (!ymd.ok()) return false;
  out = sys_days{ymd};
  return true;
}

// The latest day of the window [first, last] with anyone online: empty when
// none; nullopt when the server could not read it (a monthly table missing).
std::optional<std::string> latestInWindow(Session& s, sys_days first, sys_days last) {
  KX_OnlineQuery_DaysOnline_Request request;
  request.m_strStartDate = zelk::convertToString(dayText(first));
  request.m_iDays = static_cast<int32_t>((last - first).count() + 1);
  // Stoppable as any query is: an ended session does not go on stepping back.
  if (s.m_bEnded) throw TransportError(TransportError::Kind::Closed, "the session ended");
  const auto got = cancellableCall<KX_OnlineQuery_DaysOnline_Reply>(s, 10, request, true);
  if (!got || got->m_Error != L"0") return std::nullopt;
  const KX_OnlineQuery_DaysOnline_Reply& reply = *got;
  std::string latest;
  for (size_t i = 0; i < reply.m_vecDate.size(); i++) {
    const bool someone = (i < reply.m_vecMaxOnline.size() && reply.m_vecMaxOnline[i] > 0) ||
                         (i < reply.m_vecAvgOnline.size() && reply.m_vecAvgOnline[i] > 0);
    const std::string day = zelk::toUtf8(reply.m_vecDate[i]).substr(0, 10);
    if (someone && day > latest) latest = day;
  }
  return latest;
}

// The latest day with anyone online in the twelve months that end with the
// month of last (to last): one read of the year, or, where a month's table
// is missing and the year cannot be read at once, one read per month.
std::string latestInYear(Session& s, sys_days last) {
  const year_month lastMonth = year_month_day{last}.year() / year_month_day{last}.month();
  const sys_days first = sys_days{(lastMonth - months{11}) / 1};
  if (auto found = latestInWindow(s, first, last)) return *found;
  for (int m = 0; m < 12; m++) {
    const year_month ym = lastMonth - months{m};
    const sys_days end = m == 0 ? last : sys_days{ym / std::chrono::last};
    if (auto found = latestInWindow(s, sys_days{ym / 1}, end); found && !found->empty()) return *found;
  }
  return {};
}

}  // namespace

std::string localToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string LatestData::latestDay(Session& session, const std::string& today) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto now = Clock::now();
  if (m_strLearnedOn == today && now - m_learnedAt < kKeepFor) return m_strDay;
  sys_days end;
  if (!parseDay(today, end)) return {};
  std::string found;
  {
    std::lock_guard<std::mutex> connection(session.m_lock);
    if (!session.usable()) throw TransportError(TransportError::Kind::Closed, "the connection is closed");
    const int32_t own = session.m_iProductType;
    // The online query filters by product types 1 and 2: ask without one.
    if (own != 0) session.m_client.send(1, KX_SendProductType{0});
    sys_days last = end;
    for (int k = 0; k < kYearsBack && found.empty(); k++) {
      found = latestInYear(session, last);
      // The last day of the month before the year just read.
      const year_month_day l{last};
      last = sys_days{(l.year() / l.month() - months{11}) / 1} - days{1};
    }
    if (own != 0) session.m_client.send(1, KX_SendProductType{own});
  }
  m_strDay = found;
  m_strLearnedOn = today;
  m_learnedAt = now;
  return m_strDay;
}

}  // namespace kx::web
