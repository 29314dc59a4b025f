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
  int64_t start = 0;
  try {
    start = requestInstant(L"m_strStartDate", startDate, L"00:00:00");
  } catch (const zelk::Exception& e) {
    m_error = e.message();
    logQueryError(m_name, e.message());
    return;
  }
  m_days.reserve(static_cast<size_t>(count));
  int64_t end = start + int64_t(count) * kDay - 1;
  for (int i = 0; i < count; ++i, end -= kDay) {
    String date = zelk::Time(end).convertToString();
    normaliseDate(date);
    m_days.push_back(Day{i + 1, end - kDay, end, std::move(date)});
  }
}

}  // namespace kx
