// The demo platform's users. A user's fixed attributes (id, nick, channel,
// phone, version, MAC address, registration time) are derived from the seed
// and the user's index, so millions of users need no memory. Indices follow
// registration order: a share registered before the generated months, the
// rest evenly during them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tools/demodata/catalogue.h"

namespace demodata {

struct User {
  int64_t index = 0;
  std::string id;
  std::string nick;
  const Channel* channel = nullptr;
  std::string phone;        // "" when no phone is bound (never NULL: the exclusion condition compares it)
  const char* version = "";
  std::string vipLevel;     // "0" .. "5"
  std::string mac;          // 12 hex digits
  int64_t registeredDay = 0;
  int registeredSecond = 0;
  bool internal = false;    // one of the operator's own test accounts
};

class Population {
 public:
  // users regular users; the generated months cover days [firstDay, firstDay + days).
  Population(uint64_t seed, int64_t users, int64_t firstDay, int64_t days);

  // The operator's internal test accounts, indices size() .. size() + kInternal - 1.
  static constexpr int kInternal = 12;
  // Their user ids ("9990001" ..) and the three staff phone numbers, the
  // values of the exclusion lists.
  static std::string internalUserId(int i);
  static const char* internalPhone(int i);

  int64_t size() const { return m_iUsers; }
  // A regular user (index < size()) or an internal account.
  User user(int64_t index) const;
  // Number of regular users registered on or before day (they are 0 .. n-1).
  int64_t registeredBy(int64_t day) const;
  // Regular users registered on day: [first, second).
  std::pair<int64_t, int64_t> registeredOn(int64_t day) const;
  // The MOVRA group of a user (index into kPlayerGroups), fixed per user.
  int playerGroup(int64_t index) const;

 private:
  int64_t regDay(int64_t index) const;
  uint64_t m_iSeed;
  int64_t m_iUsers;
  int64_t m_iBefore;       // users registered before the first day
  int64_t m_iFirstDay;
  int64_t m_iDays;
};

// The second of the day at which something happens, following kHourWeights.
template <class R>
int secondOfDay(R& rnd) {
  const int hour = static_cast<int>(rnd.weighted(kHourWeights, 24));
  return hour * 3600 + static_cast<int>(rnd.below(3600));
}

}  // namespace demodata
