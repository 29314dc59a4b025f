#include "db/query/query_days.h"

#include "framework/zelk_time.h"

namespace kx {

using zelk::String;

namespace {
constexpr int64_t kDay = 86400;
}

SqlFragment dayWindow(const Day& day) {
  return {L" AND EventTime >= ? AND EventTime < ?", {zelk::Time(day.start), zelk::Time(day.end)}};
}

DayLoop::DayLoop(Korvex_DBConnection& db, const QueryName& name, String& error, std::vector<String>& tables,
                 const String& startDate, int32_t count)
    : m_db(db), m_name(name), m_error(error), m_tables(tables) {
  if (!m_db.checkConnection(m_error) || count <= 0) return;
  int64_t end = 0;
  try {
    const int64_t start = requestInstant(L"m_strStartDate", startDate, L"00:00:00");
    // The count is checked before anything is sized by it.
    end = lastDayEnd(L"m_iDays", start, count);
  } catch (const zelk::Exception& e) {
    m_error = e.message();
    logQueryError(m_name, e.message());
    return;
  }
  m_days.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i, end -= kDay) {
    String date = zelk::Time(end).convertToString();
    normaliseDate(date);
    // The oldest window of a range from 1900-01-01 begins with the calendar.
    m_days.push_back(Day{i + 1, withinCalendar(end - kDay), end, std::move(date)});
  }
}

}  // namespace kx
