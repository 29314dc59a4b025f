// The day loop of the per-day queries: one statement per day, newest day
// first, each over the day window from 23:59:59 of the day before up to,
// not including, 23:59:59 of the day, on the family's tables of that
// window. Days read before a failure stay in the reply.
//
//   kx::DayLoop days(*this, kQuery, error, m_logTables, request.m_strStartDate, request.m_iDays);
//   days.run(kx::kMatchLog,
//            [&](kx::QueryBuilder& q, const kx::Day& day) {
//              q.select(L"UserId").where(L"EventType = 'Match'").cond(kx::dayWindow(day));
//            },
//            onRow, [&](const kx::Day& day) { /* append the day, log its line, reset */ });
#pragma once

#include <vector>

#include "db/query/query_builder.h"

namespace kx {

struct Day {
  int number;            // 1 for the newest day
  int64_t start;         // 23:59:59 of the day before
  int64_t end;           // 23:59:59 of the day, not in the window
  zelk::String date;     // "YYYY-MM-DD"
};

// " AND EventTime >= ? AND EventTime < ?" with the window's two instants bound.
SqlFragment dayWindow(const Day& day);

class DayLoop {
 public:
  // Checks db's connection and works out the days from startDate (a date,
  // with or without leading zeros) for `count` days. A start date that is
  // not a date, more than kMaxRequestDays days, or days after 9999-12-31
  // fail the query here with a text naming the field; a count of 0 or less
  // gives no day.
  DayLoop(Korvex_DBConnection& db, const QueryName& name, zelk::String& error, std::vector<zelk::String>& tables,
          const zelk::String& startDate, int32_t count);

  // The days, newest first; empty when the query cannot run.
  const std::vector<Day>& days() const { return m_days; }

  // For each day: a builder on the family's tables of the day window,
  // prepare(builder, day) for the statement, onRow(row) for every row,
  // finishDay(day) after the last. Stops at the first failing day (the
  // error text and line are written); true when every day was read.
  template <class Prepare, class OnRow, class FinishDay>
  bool run(const TableFamily& family, Prepare&& prepare, OnRow&& onRow, FinishDay&& finishDay) {
    for (const Day& day : m_days) {
      QueryBuilder q(m_db, m_name, m_error, m_tables, QueryBuilder::ConnectionChecked{});
      q.tablesFor(family, day.start, day.end);
      prepare(q, day);
      if (!q.run(onRow, [&] { finishDay(day); })) return false;
    }
    return true;
  }

 private:
  Korvex_DBConnection& m_db;
  const QueryName& m_name;
  zelk::String& m_error;
  std::vector<zelk::String>& m_tables;
  std::vector<Day> m_days;
};

}  // namespace kx
