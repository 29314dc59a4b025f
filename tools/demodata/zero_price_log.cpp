// The zero-price purchase log ("零元购"): users look at the offer page
// (GoodsId 0) and at its items, order one, and either finish, are not
// eligible (NoPower) or give up at the address form (NoInput).
#include <algorithm>

#include "tools/demodata/random.h"
#include "tools/demodata/writers.h"

namespace demodata {

namespace {

constexpr uint64_t kZeroStream = 0x5A45524FULL;  // "ZERO"

enum class State : uint8_t { Watch, Order, NoInput, NoPower, Finish };

// The switch has no default, so a compiler can warn when a new State gets no text.
const char* stateName(State s) {
  switch (s) {
    case State::Watch: return "Watch";
    case State::Order: return "Order";
    case State::NoInput: return "NoInput";
    case State::NoPower: return "NoPower";
    case State::Finish: return "Finish";
  }
  return "";
}

struct ZeroRow {
  int64_t time;
  int64_t user;
  int goods;  // kZeroPriceGoods index, -1 for the offer page
  State state;
};

// Refills the caller's vector with one day's events in time order. A user adds a chain of steps,
// each later than the one before.
void generateDay(Context& ctx, Random& rnd, int64_t day, std::vector<ZeroRow>& rows) {
  rows.clear();
  const int64_t start = day * 86400;
  // At least 1, so rnd.below never gets an empty range; user indexes run from 0 to known - 1.
  const int64_t known = std::max<int64_t>(1, ctx.people.registeredBy(day - 1));
  for (int64_t i = 0; i < ctx.scale.zeroPriceUsersPerDay; ++i) {
    const int64_t user = static_cast<int64_t>(rnd.below(static_cast<uint64_t>(known)));
    int64_t t = start + secondOfDay(rnd);
    // A step after midnight is dropped but t still moves on, so the rest of that user's chain is
    // dropped too: a Watch at second 86390 plus 60 gives 86450, past the day's 86400.
    auto add = [&](int goods, State s) {
      if (t < start + 86400) rows.push_back(ZeroRow{t, user, goods, s});
      t += rnd.between(5, 240);
    };
    add(-1, State::Watch);
    // Of 100 users 15 stop here, about 51 open an item, about 23 order it and about 10 finish.
    if (rnd.percent(15)) {
      add(-1, State::NoPower);
      continue;
    }
    if (!rnd.percent(60)) continue;
    const int goods = static_cast<int>(rnd.below(kZeroPriceGoodsCount));
    add(goods, State::Watch);
    if (rnd.percent(30)) add(goods, State::Watch);
    if (!rnd.percent(45)) continue;
    add(goods, State::Order);
    static const unsigned kOutcome[3] = {25, 30, 45};
    static const State kStates[3] = {State::NoPower, State::NoInput, State::Finish};
    // weighted returns a position in kOutcome, so kStates must keep the same order.
    add(goods, kStates[rnd.weighted(kOutcome, 3)]);
  }
  // Users are generated one after another, so their chains overlap in time. The stable sort keeps
  // equal times in generation order, which makes the result repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const ZeroRow& a, const ZeroRow& b) { return a.time < b.time; });
}

}  // namespace

// Works day by day, so only one day's rows are in memory; sorted days in ascending order put the
// whole month in time order.
void writeZeroPriceMonth(Context& ctx, const Month& month, const std::string& table) {
  inTransaction(ctx, table, [&]() -> int64_t {
    // Positions are looked up before the loop, so a missing column throws before a row is written.
    const Columns c(zeroPriceTable());
    const int cTime = c["EventTime"], cType = c["EventType"], cName = c["EventName"], cState = c["EventState"],
              cUser = c["UserId"], cNick = c["UserNick"], cPhone = c["Phone"], cVip = c["VipLevel"],
              cChannel = c["Channel"], cVersion = c["Version"], cGoodsId = c["GoodsId"], cGoodsName = c["GoodsName"],
              cPrice = c["GoodsPrice"];
    Inserter ins(ctx.db, table, c.names());
    // The key comes from the seed, the stream constant, the year and the month, so the draws do
    // not depend on which other months are written.
    Random rnd(streamKey(ctx.options.seed, kZeroStream, static_cast<uint64_t>(month.year), static_cast<uint64_t>(month.month)));
    const auto [first, last] = daysOf(month);
    std::vector<ZeroRow> rows;
    for (int64_t day = first; day <= last; ++day) {
      generateDay(ctx, rnd, day, rows);
      for (const ZeroRow& r : rows) {
        const User u = ctx.people.user(r.user);
        char time[20];
        formatStamp(Stamp{r.time}, time);
        ins.text(cTime, time);
        ins.text(cType, "LingYuanGou");
        ins.text(cName, "LingYuanGou");
        ins.text(cState, stateName(r.state));
        ins.text(cUser, u.id);
        ins.text(cNick, u.nick);
        ins.text(cPhone, u.phone);
        ins.text(cVip, u.vipLevel);
        ins.text(cChannel, u.channel->name);
        ins.text(cVersion, u.version);
        // The offer page has index -1, which must not reach kZeroPriceGoods.
        if (r.goods < 0) {
          ins.integer(cGoodsId, 0);
          ins.text(cGoodsName, "零元购活动页");
          ins.integer(cPrice, 0);
        } else {
          const ZeroPriceGoods& g = kZeroPriceGoods[r.goods];
          ins.integer(cGoodsId, g.id);
          ins.text(cGoodsName, g.name);
          ins.integer(cPrice, g.price);
        }
        ins.insert();
      }
    }
    // inTransaction adds this count to the table's entry in ctx.written.
    return ins.rows();
  });
}

}  // namespace demodata
