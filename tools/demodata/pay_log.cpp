// The pay log: shop visits (Load, Watch, Order, Finish*), in-app purchases
// (FCode), consumption of diamonds (Cost) and gift-card redemptions (UseItem).
#include <algorithm>

#include "tools/demodata/random.h"
#include "tools/demodata/writers.h"

namespace demodata {

namespace {

// Mixed with the seed, year and month in writePayMonth, so each month draws from a stream of its
// own. Another value here changes every generated pay row.
constexpr uint64_t kPayStream = 0x504159ULL;  // "PAY"

// The order must match kKindWeights in generateDay, because the drawn index is cast straight to
// Kind.
enum class Kind : uint8_t { Shop, InApp, Cost, Gift };
enum class State : uint8_t { Load, Watch, Order, Finish, FinishWechat, FinishAli, Gain, Fail };

const char* stateName(State s) {
  switch (s) {
    case State::Load: return "Load";
    case State::Watch: return "Watch";
    case State::Order: return "Order";
    case State::Finish: return "Finish";
    case State::FinishWechat: return "Finish_Wechat";
    case State::FinishAli: return "Finish_Ali";
    case State::Gain: return "Gain";
    case State::Fail: return "Fail";
  }
  return "";
}

// Gain is left out on purpose of the three paid endings: redeeming a gift card must not count as a
// purchase when writeRow works out IsFirst.
bool finished(State s) { return s == State::Finish || s == State::FinishWechat || s == State::FinishAli; }

// One generated row before it is written; rows of a day are sorted by time
// first, so IDs increase with EventTime as in the live log.
struct PayRow {
  int64_t time;
  int64_t user;
  // Drawn once per session, so the Order row and the Finish row of one purchase carry the same
  // number.
  uint64_t order;      // order number (shop, in-app) or card serial (gift)
  Kind kind;
  State state;
  int16_t item;        // kGoods, kInAppItems, kCostItems or kGiftCards index
  int16_t entry;       // kShopEntries index
  int32_t amount;      // Cost: diamonds spent
};

// One visit with its own clock t, appending to the day's shared rows. Steps are added in order
// with wait() between them, so t only moves forward.
struct Session {
  Random& rnd;
  std::vector<PayRow>& rows;
  int64_t dayStart;
  int64_t t;

  // A visit still going on at midnight ends there: its later steps are not logged.
  void add(int64_t user, uint64_t order, Kind kind, State state, int item, int entry, int amount = 0) {
    if (t < dayStart + 86400)
      rows.push_back(PayRow{t, user, order, kind, state, static_cast<int16_t>(item), static_cast<int16_t>(entry), amount});
  }
  void wait(int lo, int hi) { t += rnd.between(lo, hi); }
};

// The weights add up to 100, so they read as percentages: 45 Finish, 33 Finish_Wechat, 22
// Finish_Ali.
State finishState(Random& rnd) {
  static const unsigned kWeights[3] = {45, 33, 22};
  static const State kStates[3] = {State::Finish, State::FinishWechat, State::FinishAli};
  return kStates[rnd.weighted(kWeights, 3)];
}

std::vector<unsigned> goodsWeights(int generation) {
  std::vector<unsigned> w;
  for (size_t i = 0; i < kGoodsCount; ++i) w.push_back(kGoods[i].weight[generation]);
  return w;
}

// The three weight tables are built on the first call and then reused. The generation's numeric
// value is the index, so it must stay within 0 to 2.
int pickGoods(Random& rnd, Generation g) {
  static const std::vector<unsigned> byGeneration[3] = {goodsWeights(0), goodsWeights(1), goodsWeights(2)};
  return static_cast<int>(rnd.weighted(byGeneration[static_cast<int>(g)]));
}

int64_t pickPayer(Context& ctx, Random& rnd, int64_t day) {
  // A few staff test accounts pay too; the exclusion lists leave them out.
  if (rnd.perMille(6)) return ctx.people.size() + static_cast<int64_t>(rnd.below(Population::kInternal));
  // Only users registered by the day before can pay, so no payment precedes its user's
  // registration. The minimum of 1 leaves user 0 as a candidate when nobody had registered yet.
  // skewed() squares a uniform number, so about half the picks fall on the earliest quarter of the
  // users.
  const int64_t known = std::max<int64_t>(1, ctx.people.registeredBy(day - 1));
  return static_cast<int64_t>(rnd.skewed(static_cast<uint64_t>(known)));
}

// Adds whole sessions until the day has at least target rows, then trims and sorts. The loop ends
// because a session starts before midnight and so logs at least its first step.
void generateDay(Context& ctx, Random& rnd, int64_t day, int64_t target, std::vector<PayRow>& rows) {
  rows.clear();
  const int64_t dayStart = day * 86400;
  static const unsigned kKindWeights[4] = {50, 5, 35, 10};
  while (static_cast<int64_t>(rows.size()) < target) {
    Session s{rnd, rows, dayStart, dayStart + secondOfDay(rnd)};
    const Kind kind = static_cast<Kind>(rnd.weighted(kKindWeights, 4));
    const int64_t user = pickPayer(ctx, rnd, day);
    // Order and entry are drawn for every kind, even where writeRow does not use them. Adding,
    // dropping or moving a draw shifts the stream and changes all later rows of the month.
    const uint64_t order = rnd.next();
    const int entry = static_cast<int>(rnd.below(kShopEntryCount));
    switch (kind) {
      case Kind::Shop: {
        const Generation g = ctx.people.user(user).channel->generation;
        const int goods = pickGoods(rnd, g);
        s.add(user, order, kind, State::Load, goods, entry);
        // Each step is reached only through the one before. Of 100 visits about 75 get to Watch,
        // 41 to Order (75 * 0.55) and 31 to a finish (41 * 0.75), apart from those cut off at
        // midnight.
        if (!rnd.percent(75)) break;
        s.wait(5, 120);
        s.add(user, order, kind, State::Watch, goods, entry);
        if (!rnd.percent(55)) break;
        s.wait(10, 300);
        s.add(user, order, kind, State::Order, goods, entry);
        if (!rnd.percent(75)) break;
        s.wait(5, 90);
        s.add(user, order, kind, finishState(rnd), goods, entry);
        break;
      }
      case Kind::InApp: {
        const int item = static_cast<int>(rnd.below(kInAppItemCount));
        s.add(user, order, kind, State::Order, item, entry);
        if (!rnd.percent(80)) break;
        s.wait(5, 60);
        s.add(user, order, kind, finishState(rnd), item, entry);
        break;
      }
      case Kind::Cost: {
        const int item = static_cast<int>(rnd.below(kCostItemCount));
        const int amount = kCostItems[item].amounts[rnd.below(3)];
        s.add(user, order, kind, rnd.percent(96) ? State::Finish : State::Fail, item, entry, amount);
        break;
      }
      case Kind::Gift: {
        static const std::vector<unsigned> weights = [] {
          std::vector<unsigned> w;
          for (size_t i = 0; i < kGiftCardCount; ++i) w.push_back(kGiftCards[i].weight);
          return w;
        }();
        const int card = static_cast<int>(rnd.weighted(weights));
        // Mostly redemptions; some look at the card page (Load, Watch) or
        // order a card in the shop without redeeming one.
        static const unsigned kStateWeights[5] = {88, 6, 3, 2, 1};
        // Paired by position with kStateWeights, so both arrays must be changed together.
        static const State kStates[5] = {State::Gain, State::Fail, State::Watch, State::Load, State::Order};
        s.add(user, order, kind, kStates[rnd.weighted(kStateWeights, 5)], card, entry);
        break;
      }
    }
  }
  // The last session can overshoot the target, a shop visit by up to three rows. Trimming before
  // the sort removes the end of that session; after the sort it would remove the latest events of
  // the day instead.
  rows.resize(static_cast<size_t>(target));
  // Stable, so rows with the same second keep their generation order and the output does not
  // depend on the library's sort.
  std::stable_sort(rows.begin(), rows.end(), [](const PayRow& a, const PayRow& b) { return a.time < b.time; });
}

// Column positions looked up once per month instead of once per row. They fit the Inserter only
// because writePayMonth builds both from the same Columns object.
struct PayColumns {
  explicit PayColumns(const Columns& c)
      : time(c["EventTime"]), type(c["EventType"]), name(c["EventName"]), state(c["EventState"]),
        value(c["EventValue"]), describe(c["EventDescribe"]), userId(c["UserId"]), nick(c["UserNick"]),
        phone(c["Phone"]), channel(c["Channel"]), version(c["Version"]), goodsId(c["GoodsId"]),
        goodsName(c["GoodsName"]), price(c["GoodsPrice"]), isFirst(c["IsFirst"]), changeNum(c["ChangeNum"]),
        orderId(c["OrderId"]) {}
  int time, type, name, state, value, describe, userId, nick, phone, channel, version, goodsId, goodsName, price,
      isFirst, changeNum, orderId;
};

// Takes the digits out of "YYYY-MM-DD" and appends eight more, the offset keeping the length
// fixed: order 123 on 2016-08-05 gives KX2016080510000123. Steps of one session share the date,
// since none is logged past midnight, and so share the number.
std::string orderNumber(int64_t time, uint64_t order) {
  char day[20];
  formatStamp(Stamp{time}, day);
  const std::string ymd = std::string(day, 4) + std::string(day + 5, 2) + std::string(day + 8, 2);
  return "KX" + ymd + std::to_string(10000000 + order % 90000000);
}

// Binds only the columns that apply to the row's kind and state. The others are NULL, because
// Inserter::insert clears the bindings after each row.
void writeRow(Context& ctx, Inserter& ins, const PayColumns& c, const PayRow& r) {
  const User u = ctx.people.user(r.user);
  char time[20];
  formatStamp(Stamp{r.time}, time);
  ins.text(c.time, time);
  ins.text(c.state, stateName(r.state));
  ins.text(c.userId, u.id);
  ins.text(c.nick, u.nick);
  ins.text(c.phone, u.phone);
  // Some staff test devices report no channel; the queries skip such rows.
  ins.text(c.channel, u.internal && r.user % 4 == 0 ? "" : u.channel->name);
  ins.text(c.version, u.version);
  // The default for every row; a finished purchase binds this column again further down, and the
  // later value wins.
  ins.integer(c.isFirst, 0);
  switch (r.kind) {
    case Kind::Shop: {
      const Goods& g = kGoods[r.item];
      ins.text(c.type, "Pay");
      ins.text(c.value, kShopEntries[r.entry]);
      // Opening the shop names no goods yet, so the item already drawn for the visit stays out of
      // this row.
      if (r.state == State::Load) {
        ins.text(c.name, "Shop");
        ins.text(c.describe, "打开商城");
        break;
      }
      ins.text(c.name, goodsEventName(g.kind));
      ins.text(c.goodsId, g.id);
      ins.text(c.goodsName, g.name);
      ins.integer(c.price, g.price);
      if (r.state == State::Watch) {
        ins.text(c.describe, std::string("查看商品:") + g.name);
        break;
      }
      ins.text(c.orderId, orderNumber(r.time, r.order));
      if (r.state == State::Order) {
        ins.text(c.describe, std::string("下单:") + g.name);
        break;
      }
      ins.text(c.describe, std::string("购买") + g.name);
      // Goods without diamonds leave ChangeNum NULL rather than 0.
      if (g.diamonds) ins.integer(c.changeNum, g.diamonds);
      break;
    }
    case Kind::InApp: {
      const InAppItem& item = kInAppItems[r.item];
      ins.text(c.type, "Pay");
      ins.text(c.name, "FCode");
      ins.text(c.value, "游戏内|内购");
      ins.text(c.describe, item.describe);
      ins.text(c.goodsId, "0");  // named by EventDescribe
      ins.integer(c.price, item.price);
      ins.text(c.orderId, orderNumber(r.time, r.order));
      break;
    }
    case Kind::Cost: {
      ins.text(c.type, "Cost");
      ins.text(c.name, "CostDiamond");
      ins.text(c.value, "背包|使用道具");
      ins.text(c.describe, kCostItems[r.item].describe);
      ins.integer(c.changeNum, r.amount);
      break;
    }
    case Kind::Gift: {
      const GiftCard& card = kGiftCards[r.item];
      ins.text(c.type, "UseItem");
      ins.text(c.name, card.eventName);
      ins.text(c.value, std::string("礼品卡|") + card.headNum);
      ins.text(c.describe, card.describe);
      if (card.goodsId) ins.text(c.goodsId, card.goodsId);
      ins.text(c.goodsName, card.goodsName);
      // A card ordered in the shop costs one currency unit per day or diamond it gives.
      ins.integer(c.price, r.state == State::Order ? card.changeNum * 100 : 0);
      ins.integer(c.changeNum, card.changeNum);
      // The offset and the modulus keep the serial at ten digits after the card's prefix, from
      // 1000000000 to 9999999999.
      ins.text(c.orderId, card.headNum + std::to_string(1000000000 + r.order % 9000000000ULL));
      break;
    }
  }
  // Spending diamonds also ends in Finish but is no purchase. ctx.paid outlives the month and is
  // indexed by user, staff accounts included, so it needs size() + kInternal entries. IsFirst
  // marks a user's earliest purchase only if rows arrive in time order, which means months must be
  // written oldest first.
  if (finished(r.state) && r.kind != Kind::Cost) {
    uint8_t& paid = ctx.paid[static_cast<size_t>(r.user)];
    ins.integer(c.isFirst, paid ? 0 : 1);
    paid = 1;
  }
  ins.insert();
}

}  // namespace

void writePayMonth(Context& ctx, const Month& month, const std::string& table) {
  inTransaction(ctx, table, [&]() -> int64_t {
    const Columns columns(payTable());
    const PayColumns c(columns);
    Inserter ins(ctx.db, table, columns.names());
    // One engine runs through all days of the month, so a day's rows depend on the draws of the
    // days before it.
    Random rnd(streamKey(ctx.options.seed, kPayStream, static_cast<uint64_t>(month.year), static_cast<uint64_t>(month.month)));
    const auto [first, last] = daysOf(month);
    const std::vector<int64_t> perDay = spreadOverDays(ctx.payRowsPerMonth, first, last);
    std::vector<PayRow> rows;
    for (int64_t day = first; day <= last; ++day) {
      generateDay(ctx, rnd, day, perDay[static_cast<size_t>(day - first)], rows);
      for (const PayRow& r : rows) writeRow(ctx, ins, c, r);
    }
    return ins.rows();
  });
}

}  // namespace demodata
