// Which monthly log tables a date range reads. The statistics database keeps
// each log in one table per calendar month (user_log_pay_2016_1), with a
// cut-off per log before which rows lie in one older table, or are not kept.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/zelk_string.h"

namespace kx {

struct TableFamily {
  const wchar_t* base;      // e.g. L"user_log_pay"
  const wchar_t* cutoff;    // e.g. L"2015-12-01 00:00:00"
  const wchar_t* older;     // the table holding rows before the cut-off, or nullptr when they are not read
};

extern const TableFamily kPayLog;          // user_log_pay, older table user_log_pay_2015_11
extern const TableFamily kLobbyLog;        // user_log_lobby, nothing before 2015-12
extern const TableFamily kZeroPriceLog;    // user_log_LingYuanGou, nothing before 2016-03
extern const TableFamily kMatchLog;        // user_log_match, older table user_log_match

// Year (first four characters) and month (after the first '-' or '/') of a date text.
void yearAndMonth(const zelk::String& text, int& year, int& month);

// Appends base_Y_M for each month from the month of `from` to that of `to`
// (nothing when `to` is before `from`), with the two log lines of the rule.
void appendMonthlyTables(std::vector<zelk::String>& tables, const zelk::String& base, const zelk::String& from,
                         const zelk::String& to);

// Fills tables for the instants [start, end] by the family's three cases:
// spanning the cut-off (older table, then the months from the cut-off),
// wholly before it (older table, or the cut-off month alone), after it.
// The months read end with the month of now (months still to come hold no
// rows yet), unless the range starts after now: then with start's month.
void selectTables(std::vector<zelk::String>& tables, const TableFamily& family, int64_t start, int64_t end,
                  int64_t now);

// The case selectTables takes for [start, end]: 1 spanning the cut-off,
// 2 starting at or after it, 3 wholly before it (end not after it).
int tableCase(const TableFamily& family, int64_t start, int64_t end);

}  // namespace kx
