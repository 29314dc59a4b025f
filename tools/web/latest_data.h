// The latest day with data, for the page's first view: a form opened on
// today's dates shows nothing when the statistics end months ago. Learned
// from the server with the per-day online query (type 10, one cheap read of
// the lobby log per year, or per month where a month's table is missing),
// stepping back from today, and kept for KeepFor: every session asks it,
// the server answers it once.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "tools/web/session_store.h"

namespace kx::web {

class LatestData {
 public:
  // Years looked back before giving up.
  static constexpr int kYearsBack = 30;
  static constexpr std::chrono::minutes kKeepFor{10};

  // The latest day with people online, "YYYY-MM-DD", asked over the
  // session's connection (with product type 0, the session's own restored
  // after); empty when no day of kYearsBack years has any. today is the
  // gateway's local date. Throws TransportError when the connection fails
  // (the caller ends the session).
  std::string latestDay(Session& session, const std::string& today);

 private:
  std::mutex m_lock;  // one learning at a time; the others wait for its answer
  std::string m_strDay;
  std::string m_strLearnedOn;  // the today it was learned for (empty: not learned)
  Clock::time_point m_learnedAt{};
};

// The local date of now, "YYYY-MM-DD".
std::string localToday();

}  // namespace kx::web
