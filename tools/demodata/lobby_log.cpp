// The lobby log: online samples every ten minutes per product generation,
// registrations, logins and logouts, guest logins by device, and phone
// binding and unbinding.
#include <algorithm>

#include "tools/demodata/random.h"
#include "tools/demodata/writers.h"

namespace demodata {

namespace {

// The first constant seeds one Random per month, the second a hash per guest device, so looking up
// a device's details takes nothing from the month's draws.
constexpr uint64_t kLobbyStream = 0x4C4F4242ULL;  // "LOBB"
constexpr uint64_t kGuestStream = 0x4755455354ULL;  // "GUEST"

enum class Kind : uint8_t { Online, Register, Login, Logout, GuestLogin, BindPhone, UnbindPhone };

// Holds only indexes and numbers; names, phones and MAC addresses are looked up when the row is
// written, which keeps a day's rows small enough to sort cheaply.
struct LobbyRow {
  int64_t time;
  int64_t subject;   // user index; guest device index; generation for Online
  int32_t value;     // Online: users online; Unbind: the support agent
  Kind kind;
};

// Looks up the column positions once per month, so that writeRow does no name lookups for each
// row.
struct LobbyColumns {
  explicit LobbyColumns(const Columns& c)
      : time(c["EventTime"]), type(c["EventType"]), name(c["EventName"]), value(c["EventValue"]),
        describe(c["EventDescribe"]), userId(c["UserId"]), nick(c["UserNick"]), mac(c["MacAddress"]),
        phone(c["Phone"]), channel(c["Channel"]), version(c["Version"]) {}
  int time, type, name, value, describe, userId, nick, mac, phone, channel, version;
};

// Share of each generation among the channels' weights, in percent.
unsigned generationShare(Generation g) {
  // Rounds down, so the shares of the generations can add up to less than 100: a weight of 1 in 3
  // gives 33.
  unsigned all = 0, mine = 0;
  for (size_t i = 0; i < kChannelCount; ++i) {
    all += kChannels[i].weight;
    if (kChannels[i].generation == g) mine += kChannels[i].weight;
  }
  return mine * 100 / all;
}

// Users online at a second of the day for a daily active count: a quarter of
// the day's users at the evening peak, interpolated between the hours.
int32_t onlineAt(Random& rnd, int64_t dailyActive, int sod) {
  // The hour after 23 wraps to 0, so the curve runs smoothly over midnight.
  const int h = sod / 3600, minute = sod / 60 % 60;
  const int64_t w0 = kHourWeights[h], w1 = kHourWeights[(h + 1) % 24];
  // The weight scaled by 60 to stay in integers: from 10 to 16 at minute 30 it is 600 + 180 = 780,
  // which is 13 times 60.
  const int64_t weight60 = w0 * 60 + (w1 - w0) * minute;
  // A weight of 20 stands for the full 25 percent: 1500 daily users then give 1500 * 25 * 1200 /
  // 120000 = 375. Multiplying before dividing keeps the precision.
  const int64_t base = dailyActive * 25 * weight60 / (100 * 20 * 60);
  // Up to 10 percent of noise either way, so 375 becomes 337 to 412.
  return static_cast<int32_t>(base * static_cast<int64_t>(rnd.between(90, 110)) / 100);
}

const Channel& guestChannel(uint64_t seed, int64_t device) {
  // The key holds only the seed and the device index, so a returning device gets the same channel
  // on every day.
  Hash h(streamKey(seed, kGuestStream, static_cast<uint64_t>(device)));
  static const std::vector<unsigned> weights = [] {
    std::vector<unsigned> w;
    for (size_t i = 0; i < kChannelCount; ++i) w.push_back(kChannels[i].weight);
    return w;
  }();
  return kChannels[h.weighted(weights)];
}

std::string guestMac(uint64_t seed, int64_t device) {
  // The additional 1 in the key separates these draws from those that choose the device's channel.
  Hash h(streamKey(seed, kGuestStream, static_cast<uint64_t>(device), 1));
  static const char kHex[] = "0123456789ABCDEF";
  std::string mac;
  for (int i = 0; i < 12; ++i) mac.push_back(kHex[h.below(16)]);
  return mac;
}

// Fills rows with one day's events in time order. Events are made kind by kind and sorted only at
// the end, and the order of the draws from rnd fixes the content for a seed.
void generateDay(Context& ctx, Random& rnd, int64_t day, std::vector<LobbyRow>& rows) {
  rows.clear();
  const int64_t start = day * 86400;
  // Counts users registered up to the day before. Users who register today are handled by their
  // own loop, so the general login loop cannot show them before their registration.
  const int64_t known = ctx.people.registeredBy(day - 1);
  // Days numbered 5 and up get 30 percent more users, 1500 becoming 1950, but never more than are
  // registered. With nobody registered yet active is 0, and the loop that draws from known does
  // not run.
  const int64_t active = std::min(ctx.scale.dailyActive * (weekday(day) >= 5 ? 13 : 10) / 10, known);
  // Follow-up events after midnight are left out, so every row stays in its day and its month's table.
  auto add = [&](int64_t t, int64_t subject, Kind kind) {
    if (t < start + 86400) rows.push_back(LobbyRow{t, subject, 0, kind});
  };

  for (Generation g : {Generation::V4, Generation::V5, Generation::V8}) {
    const int64_t mine = active * generationShare(g) / 100;
    // One sample per 600 seconds makes 144 rows per generation, 432 a day, even when the count is
    // 0.
    for (int sod = 0; sod < 86400; sod += 600)
      rows.push_back(LobbyRow{start + sod, static_cast<int64_t>(g), onlineAt(rnd, mine, sod), Kind::Online});
  }
  const auto [newFirst, newEnd] = ctx.people.registeredOn(day);
  for (int64_t u = newFirst; u < newEnd; ++u) {
    const int64_t t = start + ctx.people.user(u).registeredSecond;
    rows.push_back(LobbyRow{t, u, 0, Kind::Register});
    // Goes through add because a registration shortly before midnight can have its login on the
    // next day, where it is dropped.
    add(t + rnd.between(20, 300), u, Kind::Login);
  }
  for (int64_t i = 0; i < active; ++i) {
    // Half are regulars (skewed to the early users), half anyone registered.
    const int64_t u = static_cast<int64_t>(rnd.percent(50) ? rnd.skewed(static_cast<uint64_t>(known))
                                                            : rnd.below(static_cast<uint64_t>(known)));
    // The two chances are independent: 63 percent log in once, 34 percent twice and 3 percent
    // three times.
    const int logins = 1 + (rnd.percent(30) ? 1 : 0) + (rnd.percent(10) ? 1 : 0);
    for (int k = 0; k < logins; ++k) {
      const int64_t t = start + secondOfDay(rnd);
      rows.push_back(LobbyRow{t, u, 0, Kind::Login});
      if (rnd.percent(60)) add(t + rnd.between(300, 7200), u, Kind::Logout);
    }
  }
  // Guest devices come back: a pool five times the daily count, skewed.
  const int64_t guests = ctx.scale.guestsPerDay;
  for (int64_t i = 0; i < guests; ++i)
    rows.push_back(LobbyRow{start + secondOfDay(rnd), static_cast<int64_t>(rnd.skewed(static_cast<uint64_t>(guests * 5))),
                            0, Kind::GuestLogin});
  // Unbindings are a quarter of the bindings, rounded up: 1500 active users give 10 and 3. Each
  // day tries at least one of both.
  const int64_t binds = std::max<int64_t>(1, active / 150), unbinds = (binds + 3) / 4;
  for (int64_t i = 0; i < binds + unbinds; ++i) {
    int64_t u = 0;
    // Looks for a user with a phone, at most 20 times. If the last one drawn has none either, the
    // event is skipped, so a day can have fewer than planned.
    for (int tries = 0; tries < 20; ++tries) {
      u = static_cast<int64_t>(rnd.below(static_cast<uint64_t>(std::max<int64_t>(known, 1))));
      if (!ctx.people.user(u).phone.empty()) break;
    }
    if (ctx.people.user(u).phone.empty()) continue;
    const bool unbind = i >= binds;
    // The agent number, 1 to 3, is drawn for bindings too, but writeRow uses it only for
    // unbindings.
    rows.push_back(LobbyRow{start + secondOfDay(rnd), u, static_cast<int32_t>(1 + rnd.below(3)),
                            unbind ? Kind::UnbindPhone : Kind::BindPhone});
  }
  // A stable sort keeps events of the same second in the order they were made. An unstable one
  // could order them differently between standard libraries, and the same seed would no longer
  // give the same rows everywhere.
  std::stable_sort(rows.begin(), rows.end(), [](const LobbyRow& a, const LobbyRow& b) { return a.time < b.time; });
}

// Online samples and guest logins have no user, so they set their own columns and return early.
// Everything after them may treat subject as a user index.
void writeRow(Context& ctx, Inserter& ins, const LobbyColumns& c, const LobbyRow& r) {
  char time[20];
  formatStamp(Stamp{r.time}, time);
  ins.text(c.time, time);
  if (r.kind == Kind::Online) {
    // For online samples subject holds the generation that generateDay stored there, not a user.
    ins.text(c.type, lobbyEventType(static_cast<Generation>(r.subject)));
    ins.text(c.name, "Online");
    ins.text(c.value, std::to_string(r.value));
    ins.text(c.describe, "在线人数");
    ins.insert();
    return;
  }
  if (r.kind == Kind::GuestLogin) {
    // Only the device index is stored; channel and MAC address are computed again from it and the
    // seed, so they agree between all logins of a device.
    const Channel& ch = guestChannel(ctx.options.seed, r.subject);
    ins.text(c.type, lobbyEventType(ch.generation));
    ins.text(c.name, "Guest Login");
    ins.text(c.describe, "游客登录");
    ins.text(c.mac, guestMac(ctx.options.seed, r.subject));
    ins.text(c.phone, "");
    ins.text(c.channel, ch.name);
    ins.text(c.version, ch.versions[0]);
    ins.insert();
    return;
  }
  const User u = ctx.people.user(r.subject);
  ins.text(c.type, lobbyEventType(u.channel->generation));
  ins.text(c.userId, u.id);
  ins.text(c.nick, u.nick);
  ins.text(c.mac, u.mac);
  ins.text(c.phone, u.phone);
  ins.text(c.channel, u.channel->name);
  ins.text(c.version, u.version);
  // The cases run after the shared columns are set because some of them replace a value: Register
  // the phone, UnbindPhone the user id and nick.
  switch (r.kind) {
    case Kind::Register:
      ins.text(c.name, "Register");
      ins.text(c.describe, "注册");
      ins.text(c.phone, "");
      break;
    case Kind::Login:
      ins.text(c.name, "Login");
      ins.text(c.describe, "登录");
      break;
    case Kind::Logout:
      ins.text(c.name, "Logout");
      ins.text(c.describe, "退出");
      break;
    case Kind::BindPhone:
      ins.text(c.name, "Bind Phone");
      ins.text(c.describe, "绑定手机");
      break;
    case Kind::UnbindPhone:
      // Support unbinds on the user's behalf: the row's UserId is the agent,
      // EventValue the user whose phone was unbound.
      ins.text(c.name, "Unbind Phone");
      ins.text(c.describe, "客服解绑手机");
      // Gives kefu01 to kefu03. MAC address, phone, channel and version remain those of the user.
      ins.text(c.userId, "kefu0" + std::to_string(r.value));
      ins.text(c.nick, "客服" + std::to_string(r.value));
      ins.text(c.value, u.id);
      break;
    // Only Online and GuestLogin could arrive here, and both have already returned.
    default:
      break;
  }
  ins.insert();
}

}  // namespace

// Writes one month in a single transaction, but generates it day by day, so only one day's rows
// are in memory. The rows vector is reused between days.
void writeLobbyMonth(Context& ctx, const Month& month, const std::string& table) {
  inTransaction(ctx, table, [&]() -> int64_t {
    const Columns columns(lobbyTable());
    const LobbyColumns c(columns);
    Inserter ins(ctx.db, table, columns.names());
    // Year and month are in the key, so a month's draws do not depend on which months were written
    // before it.
    Random rnd(streamKey(ctx.options.seed, kLobbyStream, static_cast<uint64_t>(month.year), static_cast<uint64_t>(month.month)));
    const auto [first, last] = daysOf(month);
    std::vector<LobbyRow> rows;
    for (int64_t day = first; day <= last; ++day) {
      generateDay(ctx, rnd, day, rows);
      for (const LobbyRow& r : rows) writeRow(ctx, ins, c, r);
    }
    return ins.rows();
  });
}

}  // namespace demodata
