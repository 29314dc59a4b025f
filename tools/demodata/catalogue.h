// What the demo platform sells and where its users come from: channels of
// both product generations, shop goods, consumable items, gift cards and the
// monitored servers. The values match what the queries look for.
#pragma once

#include <cstddef>

namespace demodata {

// Product generation of a channel. V4: the old channels (no "pelvaro-",
// "v5-" or "v6-" prefix); V5: "pelvaro-", "v5-" and "v6-" channels; V8: "v8-".
enum class Generation { V4, V5, V8 };

// The lobby's EventType of a generation: "v4", "v5", "V8".
const char* lobbyEventType(Generation g);

struct Channel {
  const char* name;
  unsigned weight;
  Generation generation;
  const char* versions[2];
};
extern const Channel kChannels[];
extern const size_t kChannelCount;

enum class GoodsKind { Diamond, Hardware, Basketball, ZeroPrice };

struct Goods {
  const char* id;       // GoodsId text
  const char* name;     // GoodsName
  int price;            // GoodsPrice, hundredths
  int diamonds;         // ChangeNum of a diamond pack, else 0
  GoodsKind kind;
  // Weight in each generation's shop (0: not sold there), V4, V5, V8.
  unsigned weight[3];
};
extern const Goods kGoods[];
extern const size_t kGoodsCount;
// The pay log's EventName of a kind of goods.
const char* goodsEventName(GoodsKind kind);

// In-game purchases through the shop ("FCode"): GoodsId "0", named by EventDescribe.
struct InAppItem {
  const char* describe;
  int price;
};
extern const InAppItem kInAppItems[];
extern const size_t kInAppItemCount;

// Consumption of diamonds ("Cost" events).
struct CostItem {
  const char* describe;
  int amounts[3];
};
extern const CostItem kCostItems[];
extern const size_t kCostItemCount;

// Gift-card redemptions ("UseItem" events).
struct GiftCard {
  const char* eventName;   // xcard_vip, xcard_vip51, xcard_diamond, or VIP / Diamond / Hardware for exchange cards
  const char* describe;    // EventDescribe; "兑换卡" for exchange cards
  const char* goodsId;     // nullptr when the card is not tied to goods
  const char* goodsName;
  int changeNum;
  const char* headNum;     // the card batch it comes from
  unsigned weight;
};
extern const GiftCard kGiftCards[];
extern const size_t kGiftCardCount;

// Where a shop visit started: EventValue "entry|position".
extern const char* const kShopEntries[];
extern const size_t kShopEntryCount;

// Goods of the zero-price offer (user_log_LingYuanGou); GoodsId 0 is the offer page.
struct ZeroPriceGoods {
  int id;
  const char* name;
  int price;
};
extern const ZeroPriceGoods kZeroPriceGoods[];
extern const size_t kZeroPriceGoodsCount;

// The six MOVRA player groups, in reply order, with their share of players.
extern const char* const kPlayerGroups[6];
extern const unsigned kPlayerGroupWeights[6];

// Monitored servers (System_Info_Log); "System" rows are never listed.
struct Server {
  const char* name;
  const char* nameCn;
  unsigned baseLoad;   // typical CPU percent
};
extern const Server kServers[];
extern const size_t kServerCount;

// Card batches of the office database.
struct CardBatch {
  const char* name;
  const char* headNum;
  const char* cardType;
  unsigned share;      // relative number of cards
  int createdDaysBeforeStart;
};
extern const CardBatch kCardBatches[];
extern const size_t kCardBatchCount;

// Relative activity per hour of the day, 0..23.
extern const unsigned kHourWeights[24];

// Parts of generated nick names.
extern const char* const kNickHeads[];
extern const size_t kNickHeadCount;
extern const char* const kNickTails[];
extern const size_t kNickTailCount;

}  // namespace demodata
