/*
 * Computes users on demand from their index; the object keeps only the seed and a few numbers,
 * never a list. Registration days come from two straight lines, one for the history and one for
 * the generated months. regDay maps an index to its day and registeredBy inverts that, so the two
 * formulas must change together. Indices from m_iUsers upwards are staff accounts and lie outside
 * this arithmetic.
 */
#include "tools/demodata/population.h"

#include <algorithm>

#include "tools/demodata/random.h"

namespace demodata {

namespace {
constexpr uint64_t kUserStream = 0x5553455253ULL;  // "USERS"
constexpr int64_t kFirstUserId = 3000000;
// Pre-existing users registered over the year and a half before the first day.
constexpr int64_t kHistoryDays = 540;
const char* const kStaffPhones[3] = {"13900000001", "13900000002", "13900000003"};

const Channel& pickChannel(Hash& h) {
  static const std::vector<unsigned> weights = [] {
    std::vector<unsigned> w;
    for (size_t i = 0; i < kChannelCount; ++i) w.push_back(kChannels[i].weight);
    return w;
  }();
  return kChannels[h.weighted(weights)];
}

std::string hexDigits(Hash& h, int n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < n; ++i) out.push_back(kHex[h.below(16)]);
  return out;
}
}  // namespace

// m_iBefore is computed from m_iUsers, so m_iUsers must stay declared before it. Of 1000 users,
// 600 get a day in the history and 400 one in the generated months.
Population::Population(uint64_t seed, int64_t users, int64_t firstDay, int64_t days)
    : m_iSeed(seed), m_iUsers(std::max<int64_t>(users, 1)), m_iBefore(m_iUsers * 6 / 10), m_iFirstDay(firstDay),
      m_iDays(std::max<int64_t>(days, 1)) {}

std::string Population::internalUserId(int i) { return std::to_string(9990001 + i); }

const char* Population::internalPhone(int i) { return kStaffPhones[i % 3]; }

// With 600 earlier users, index 599 falls on history day 599 * 540 / 600 = 539, the day before
// m_iFirstDay, and index 600 on m_iFirstDay itself.
int64_t Population::regDay(int64_t index) const {
  if (index < m_iBefore) return m_iFirstDay - kHistoryDays + index * kHistoryDays / std::max<int64_t>(m_iBefore, 1);
  const int64_t later = m_iUsers - m_iBefore;
  return m_iFirstDay + (index - m_iBefore) * m_iDays / std::max<int64_t>(later, 1);
}

// Rounds up to count users: with 600 earlier users, history day 0 gives (600 + 539) / 540 = 2,
// namely indices 0 and 1. Days before the history give 0, and days after the last one give all
// users.
int64_t Population::registeredBy(int64_t day) const {
  if (day < m_iFirstDay) {
    const int64_t k = day - (m_iFirstDay - kHistoryDays);  // days into the history
    if (k < 0) return 0;
    // Users j with floor(j * H / B) <= k: j < (k + 1) * B / H.
    return std::min(m_iBefore, ((k + 1) * m_iBefore + kHistoryDays - 1) / kHistoryDays);
  }
  const int64_t later = m_iUsers - m_iBefore;
  const int64_t k = day - m_iFirstDay;
  return m_iBefore + std::min(later, ((k + 1) * later + m_iDays - 1) / m_iDays);
}

std::pair<int64_t, int64_t> Population::registeredOn(int64_t day) const {
  return {registeredBy(day - 1), registeredBy(day)};
}

int Population::playerGroup(int64_t index) const {
  // The extra 7 makes a key different from the one in user(), so the group can be found without
  // building the user and does not disturb the other attributes.
  Hash h(streamKey(m_iSeed, kUserStream, static_cast<uint64_t>(index), 7));
  return static_cast<int>(h.weighted(kPlayerGroupWeights, 6));
}

User Population::user(int64_t index) const {
  User u;
  u.index = index;
  // Attributes are drawn from this hash in a fixed order. A new draw belongs at the end, or every
  // later attribute of existing users changes.
  Hash h(streamKey(m_iSeed, kUserStream, static_cast<uint64_t>(index)));
  if (index >= m_iUsers) {
    // Staff test accounts: test devices, sometimes without a channel.
    const int i = static_cast<int>(index - m_iUsers);
    u.internal = true;
    u.id = internalUserId(i);
    u.nick = "测试账号" + std::to_string(i + 1);
    u.channel = &kChannels[6 + i % 3];
    if (i < 3) u.phone = kStaffPhones[i];
    u.version = u.channel->versions[1];
    u.vipLevel.assign(1, '5');  // (a literal assignment trips a false -Wrestrict in g++ 12)
    u.mac = hexDigits(h, 12);
    u.registeredDay = m_iFirstDay - kHistoryDays;
    u.registeredSecond = 36000;
    return u;
  }
  u.id = std::to_string(kFirstUserId + index);
  u.nick = std::string(kNickHeads[h.below(kNickHeadCount)]) + kNickTails[h.below(kNickTailCount)];
  if (h.percent(30)) u.nick += std::to_string(h.between(1, 999));
  // Old clients padded the nick with a blank; the queries trim it.
  if (h.percent(2)) u.nick += " ";
  u.channel = &pickChannel(h);
  if (h.percent(35)) {
    static const char* const kPrefixes[] = {"13", "15", "18", "17"};
    u.phone = std::string(kPrefixes[h.below(4)]) + std::to_string(h.between(100000000, 999999999));
  }
  u.version = u.channel->versions[h.below(2)];
  static const unsigned kVipWeights[6] = {80, 8, 5, 4, 2, 1};
  u.vipLevel = std::to_string(h.weighted(kVipWeights, 6));
  u.mac = hexDigits(h, 12);
  u.registeredDay = regDay(index);
  u.registeredSecond = secondOfDay(h);
  return u;
}

}  // namespace demodata
