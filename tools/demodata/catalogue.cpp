/*
 * Holds the fixed tables that describe the demo platform, plus two functions that turn enum values
 * into the event texts used in the logs. Everything is constant, so nothing has to be set up
 * before use. Tables refer to each other by plain text or number: gift cards name goods ids and
 * batch head numbers, and the zero-price table repeats goods of the shop table. Nothing checks
 * these links when compiling, so a changed id or name must be changed in each table that carries
 * it.
 */
#include "tools/demodata/catalogue.h"

#include <iterator>

namespace demodata {

// The capital in "V8" is deliberate data, unlike "v4" and "v5"; a case-sensitive comparison
// depends on it. The return after the switch covers a value outside the enumerators.
const char* lobbyEventType(Generation g) {
  switch (g) {
    case Generation::V4: return "v4";
    case Generation::V5: return "v5";
    case Generation::V8: return "V8";
  }
  return "v4";
}

// "pelvaroTV" contains the product word without the hyphen: the nightly
// cumulative count files it under generation 5, the overview under 4.
const Channel kChannels[] = {
    {"xiaomi", 10, Generation::V4, {"hollin_tv_3.2.0", "hollin_tv_3.3.1"}},
    {"dangbei", 8, Generation::V4, {"hollin_tv_3.2.0", "hollin_tv_3.3.1"}},
    {"letv", 6, Generation::V4, {"hollin_tv_3.1.5", "hollin_tv_3.3.1"}},
    {"huawei", 4, Generation::V4, {"hollin_tv_3.2.0", "hollin_tv_3.3.1"}},
    {"alibaba", 3, Generation::V4, {"hollin_tv_3.1.5", "hollin_tv_3.2.0"}},
    {"pelvaroTV", 1, Generation::V4, {"hollin_kiss_1.1", "hollin_kiss_1.2"}},
    {"pelvaro-xiaomi", 12, Generation::V5, {"hollin_kiss_1.2", "hollin_kiss_1.3"}},
    {"pelvaro-letv", 8, Generation::V5, {"hollin_kiss_1.2", "hollin_kiss_1.3"}},
    {"pelvaro-dangbei", 6, Generation::V5, {"hollin_kiss_1.2", "hollin_kiss_1.3"}},
    {"pelvaro-huawei", 4, Generation::V5, {"hollin_kiss_1.2", "hollin_kiss_1.3"}},
    {"v5-huawei", 6, Generation::V5, {"hollin_sports_tv_v2_2.0", "hollin_sports_tv_v2_2.1"}},
    {"v5-xiaomi", 4, Generation::V5, {"hollin_sports_tv_v2_2.0", "hollin_sports_tv_v2_2.1"}},
    {"v6-tcl", 5, Generation::V5, {"hollin_sports_tv_v2_2.1", "hollin_sports_tv_v2_2.2"}},
    {"v6-skyworth", 3, Generation::V5, {"hollin_sports_tv_v2_2.1", "hollin_sports_tv_v2_2.2"}},
    {"v8-konka", 3, Generation::V8, {"hollin_v8_1.0", "hollin_v8_1.1"}},
    {"v8-changhong", 2, Generation::V8, {"hollin_v8_1.0", "hollin_v8_1.1"}},
};
// The count is taken here because the header declares the array without a bound, so std::size
// cannot work in other files. The header's extern declaration also gives this const external
// linkage. The weights above add up to 85: 32 for V4, 48 for V5 and 5 for V8.
const size_t kChannelCount = std::size(kChannels);

// Weights are relative within one generation's column, not percentages: "501" has 30 of 73 in V4
// but 22 of 97 in V5. The diamond number includes the bonus, so 300 plus 20 is stored as 320.
// Packs of the same price can differ by generation: at 10000, V4 sells "503" with 100 diamonds,
// while V5 and V8 sell "505" with 105.
const Goods kGoods[] = {
    {"501", "10钻石", 1000, 10, GoodsKind::Diamond, {30, 22, 30}},
    {"502", "20钻石", 2000, 20, GoodsKind::Diamond, {20, 16, 20}},
    {"504", "50钻石", 5000, 50, GoodsKind::Diamond, {12, 12, 12}},
    {"503", "100钻石", 10000, 100, GoodsKind::Diamond, {8, 0, 0}},
    {"505", "100钻石送5钻石", 10000, 105, GoodsKind::Diamond, {0, 9, 6}},
    {"506", "300钻石送20钻石", 30000, 320, GoodsKind::Diamond, {0, 3, 0}},
    {"510", "500钻石", 50000, 500, GoodsKind::Diamond, {2, 0, 0}},
    {"509", "500钻石送50钻石", 50000, 550, GoodsKind::Diamond, {0, 2, 0}},
    {"511", "1000钻石", 100000, 1000, GoodsKind::Diamond, {1, 0, 0}},
    {"507", "1000钻石送200钻石", 100000, 1200, GoodsKind::Diamond, {0, 1, 0}},
    {"612", "体感手环", 9900, 0, GoodsKind::Hardware, {0, 3, 0}},
    {"613", "跳舞毯", 15900, 0, GoodsKind::Hardware, {0, 2, 0}},
    {"614", "小米遥控器", 4900, 0, GoodsKind::Hardware, {0, 3, 0}},
    {"615", "小米蓝牙手柄", 9900, 0, GoodsKind::Hardware, {0, 3, 0}},
    {"630", "乐视摄像头", 29900, 0, GoodsKind::Hardware, {0, 2, 0}},
    {"631", "乐视遥控器", 3900, 0, GoodsKind::Hardware, {0, 2, 0}},
    {"721", "KORU篮球周卡", 600, 0, GoodsKind::Basketball, {0, 4, 0}},
    {"722", "KORU篮球月卡", 1800, 0, GoodsKind::Basketball, {0, 3, 0}},
    {"723", "KORU篮球季卡", 4800, 0, GoodsKind::Basketball, {0, 1, 0}},
    {"724", "KORU篮球年卡", 16800, 0, GoodsKind::Basketball, {0, 1, 0}},
    {"771", "KORU篮球单场", 200, 0, GoodsKind::Basketball, {0, 3, 0}},
    {"772", "KORU篮球畅玩包", 3000, 0, GoodsKind::Basketball, {0, 1, 0}},
    {"801", "零元购体感摄像头", 0, 0, GoodsKind::ZeroPrice, {0, 2, 0}},
    {"802", "零元购蓝牙手柄", 0, 0, GoodsKind::ZeroPrice, {0, 1, 0}},
    {"803", "零元购遥控器", 0, 0, GoodsKind::ZeroPrice, {0, 1, 0}},
};
const size_t kGoodsCount = std::size(kGoods);

// A new kind needs its own case here, otherwise its purchases would be named "BuyDiamond" by the
// final return.
const char* goodsEventName(GoodsKind kind) {
  switch (kind) {
    case GoodsKind::Diamond: return "BuyDiamond";
    case GoodsKind::Hardware: return "BuyHardware";
    case GoodsKind::Basketball: return "KORU";
    case GoodsKind::ZeroPrice: return "LingYuanGou";
  }
  return "BuyDiamond";
}

// These rows have no id of their own, so the description is what tells one purchase from another
// and has to stay distinct.
const InAppItem kInAppItems[] = {
    {"内购:复活币x10", 600},
    {"内购:金币礼包", 1200},
    {"内购:双倍积分周卡", 1800},
    {"内购:限定皮肤", 3000},
};
const size_t kInAppItemCount = std::size(kInAppItems);

// All three amounts are written out even when the price is fixed, as with 30, 30, 30: a number
// left out would become 0.
const CostItem kCostItems[] = {
    {"复活卡", {5, 10, 20}},
    {"双倍积分卡", {10, 20, 50}},
    {"改名卡", {30, 30, 30}},
    {"幸运抽奖", {10, 50, 100}},
    {"体力药水", {5, 5, 10}},
    {"皮肤:熊猫套装", {100, 100, 200}},
};
const size_t kCostItemCount = std::size(kCostItems);

// The event name alone does not identify a row: "xcard_diamond" appears with 50 diamonds from KD01
// and 100 from KD02. changeNum follows the kind of card: days for VIP, diamonds for diamond cards,
// 1 for a piece of hardware. Where goodsId is set, it and the name match a row of kGoods;
// elsewhere it is nullptr, which readers must test before using it as text.
const GiftCard kGiftCards[] = {
    {"xcard_vip", "VIP月卡", nullptr, "VIP30天", 30, "KV16", 30},
    {"xcard_vip51", "五一VIP体验卡", nullptr, "VIP7天", 7, "KV51", 8},
    {"xcard_diamond", "钻石礼品卡", nullptr, "礼品卡50钻石", 50, "KD01", 20},
    {"xcard_diamond", "钻石礼品卡", nullptr, "礼品卡100钻石", 100, "KD02", 12},
    {"VIP", "兑换卡", nullptr, "VIP30天", 30, "KE01", 8},
    {"Diamond", "兑换卡", nullptr, "兑换100钻石", 100, "KE01", 8},
    {"Hardware", "兑换卡", "614", "小米遥控器", 1, "KE02", 4},
    {"Hardware", "兑换卡", "615", "小米蓝牙手柄", 1, "KE02", 3},
    {"Hardware", "兑换卡", "630", "乐视摄像头", 1, "KE01", 2},
    {"Hardware", "兑换卡", "801", "零元购体感摄像头", 1, "KE02", 2},
};
const size_t kGiftCardCount = std::size(kGiftCards);

// The part before the bar repeats between rows, so only the whole text identifies an entry.
const char* const kShopEntries[] = {
    "大厅|商城首页", "大厅|钻石页", "游戏内|复活提示", "游戏内|道具不足", "活动|零元购活动页", "活动|KORU篮球", "个人中心|VIP续费",
};
const size_t kShopEntryCount = std::size(kShopEntries);

// Ids are numbers here but text in kGoods, where the same three goods cost 0. This table gives
// them a non-zero price, such as 29900 for 801.
const ZeroPriceGoods kZeroPriceGoods[] = {
    {801, "零元购体感摄像头", 29900},
    {802, "零元购蓝牙手柄", 9900},
    {803, "零元购遥控器", 4900},
};
const size_t kZeroPriceGoodsCount = std::size(kZeroPriceGoods);

const char* const kPlayerGroups[6] = {"新秀组", "入门组", "进阶组", "专业组", "大师组", "传奇组"};
// Parallel to kPlayerGroups by index, so both must be reordered together. The weights add up to
// 100 and can be read as percentages.
const unsigned kPlayerGroupWeights[6] = {35, 25, 18, 12, 7, 3};

// Base loads run from 9 to 64, so a variation of up to 9 either way stays within 0..100 for every
// server.
const Server kServers[] = {
    {"LobbySvr01", "大厅服务器1", 35},  {"LobbySvr02", "大厅服务器2", 31},  {"PaySvr01", "支付服务器", 18},
    {"MatchSvr01", "比赛服务器1", 52},  {"MatchSvr02", "比赛服务器2", 47},  {"LogSvr01", "日志服务器", 64},
    {"GameSvr_KORU", "KORU篮球服务器", 40}, {"KorvexSvr", "查询服务器", 9},
};
const size_t kServerCount = std::size(kServers);

// Two batch names share the head number KD02 (a batch made again under a new name).
const CardBatch kCardBatches[] = {
    {"2016暑期VIP月卡", "KV16", "VIP月卡", 4, 40},
    {"五一VIP体验卡", "KV51", "VIP体验卡", 2, 60},
    {"钻石礼品卡第一批", "KD01", "钻石卡", 3, 120},
    {"钻石礼品卡第二批", "KD02", "钻石卡", 2, 30},
    {"钻石礼品卡第二批-补发", "KD02", "钻石卡", 0, 20},
    {"乐视合作兑换卡", "KE01", "兑换卡", 2, 90},
    {"小米合作兑换卡", "KE02", "兑换卡", 2, 75},
};
// The shares above add up to 15, so the first batch stands for 4 of 15 cards. The reissued batch
// has share 0: it exists as a name without adding to the total.
const size_t kCardBatchCount = std::size(kCardBatches);

// The index is the hour. The weights add up to 202, with the peak of 20 at 21:00, about a tenth of
// the day. The quietest hours, 3 to 5, have 1 rather than 0, so they keep a small share.
const unsigned kHourWeights[24] = {5, 3, 2, 1, 1, 1, 2, 4, 6, 7, 8, 9, 11, 10, 9, 9, 10, 11, 13, 16, 19, 20, 16, 9};

const char* const kNickHeads[] = {"快乐的", "勇敢的", "安静的", "爱笑的", "奔跑的", "飞翔的", "小", "大", "老", "酷酷的",
                                  "甜甜的", "淡定的", "Super", "Happy", "Lucky", "冷面"};
const size_t kNickHeadCount = std::size(kNickHeads);
const char* const kNickTails[] = {"熊猫", "兔子", "小明", "老王", "阿杰", "小美", "球王", "舞者", "Tiger", "Panda",
                                  "猫咪", "小鱼", "大侠", "萌妹", "少年", "Jack", "Lily", "星星"};
// With 16 heads and 18 tails, one of each gives at most 288 different names, so a nick name cannot
// serve as a unique key.
const size_t kNickTailCount = std::size(kNickTails);

}  // namespace demodata
