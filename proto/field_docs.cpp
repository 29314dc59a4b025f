/*
 * Answers what a record's field means, how it is labelled and which values it takes, for a given
 * request type. Two tables hold the texts: one keyed by field name alone, the other by type and
 * field name, for types that read a field differently. fieldDoc copies the shared row, lays the
 * type's own row over it and then adds what the catalogue's flags imply; typeNote gives a remark
 * on a type as a whole. The tables are built on first use and only read afterwards, so a change to
 * a returned FieldDoc stays with the caller.
 */
#include "proto/field_docs.h"

#include <map>

#include "proto/catalogue.h"

namespace kx {

namespace {

// One text for the three reserved field names below, so their help cannot drift apart.
const char* const kReserved = "reserved: not read by the server; send it empty";
// The key "other" is not a value to send but stands for every number except -1. The choices of
// m_iExcludeInternal offer 0 for that case, because a chooser needs a concrete value. m_iBindType
// uses "other" in the same way.
const ValueList kInternalAccounts = {{"-1", "left out (the settings' ExcludeUserIds, ExcludePhones)"},
                                     {"other", "kept"}};

// Every field by its name, as it reads in every record that has it.
const std::map<std::string, FieldDoc, std::less<>>& sharedFields() {
  // The key must match the record's member name exactly, leading underscore included, and appear
  // once: of two rows with the same name the map keeps one, with no compile error. Designated
  // initializers must follow the order in which FieldDoc declares its members. Rows counted in 人
  // leave m_bSummable unset, because one person can be counted on several days: 3 payers on Monday
  // and 3 on Tuesday may be 3 people, not 6. Maxima, averages and ratios leave it unset too. For
  // yes/no fields the unit is 是否 in place of a measure.
  static const std::map<std::string, FieldDoc, std::less<>> fields = {
      // Request fields.
      {"m_strReserved", {.m_strMeaning = kReserved}},
      {"m_strReserved1", {.m_strMeaning = kReserved}},
      {"m_strReserved2", {.m_strMeaning = kReserved}},
      {"m_strUserId", {.m_strMeaning = "user id; empty = all users", .m_strLabel = "用户ID"}},
      {"m_strStartDate", {.m_strMeaning = "first day, YYYY-MM-DD", .m_strLabel = "开始日期"}},
      {"m_strEndDate", {.m_strMeaning = "last day, YYYY-MM-DD (included)", .m_strLabel = "结束日期"}},
      {"m_strChannel", {.m_strMeaning = "channel; empty = every channel", .m_strLabel = "渠道"}},
      {"m_iDays", {.m_strMeaning = "number of days from the first day, at most 36600; 0 or less: no day", .m_strLabel = "天数"}},
      {"m_strGoodsName", {.m_strMeaning = "goods label; empty = all goods", .m_strLabel = "商品名称"}},
      {"m_iExcludeInternal",
       {.m_strMeaning = "internal accounts",
        .m_vecValues = kInternalAccounts,
        .m_strLabel = "排除内部账号",
        .m_vecChoices = {{"0", "否"}, {"-1", "是"}}}},
      {"m_iProductType", {.m_strLabel = "产品类型"}},
      {"m_vecMac", {.m_strLabel = "MAC"}},
      {"m_strAccount", {.m_strMeaning = "tool-user account", .m_strLabel = "帐号"}},
      {"m_strPassword",
       {.m_strMeaning = "password: from --password-stdin, KORVEX_PASSWORD or the prompt, never the command line",
        .m_strLabel = "密码"}},
      {"m_strVersion",
       {.m_strMeaning = "the tool's version text, compared exactly with the current one", .m_strLabel = "版本"}},
      {"m_strToday", {.m_strMeaning = "the day counted as today, YYYY-MM-DD", .m_strLabel = "今天"}},
      {"m_strMonthStart", {.m_strMeaning = "first day of the current month, YYYY-MM-DD", .m_strLabel = "本月开始"}},
      {"m_iLastMonthDays", {.m_strMeaning = "number of days of the previous month", .m_strLabel = "上月天数"}},
      {"m_strBeginDate",
       {.m_strMeaning = "first day of the custom range; empty = no custom range", .m_strLabel = "区间开始"}},
      {"m_iGoodsId", {.m_strMeaning = "goods id", .m_vecValues = {{"-1", "any goods"}}, .m_strLabel = "商品ID"}},
      {"m_strBaseDate",
       {.m_strMeaning = "the reference day of today, yesterday, week and month, YYYY-MM-DD", .m_strLabel = "基准日期"}},
      {"m_strQueryDate", {.m_strMeaning = "the day, YYYY-MM-DD", .m_strLabel = "查询日期"}},
      {"m_iHandleType",
       {.m_strMeaning = "what to do with the channel list",
        .m_vecValues = {{"0", "modify: --old-channel becomes --channel"},
                        {"1", "delete --channel"},
                        {"2", "add --channel"},
                        {"3", "save the list unchanged"}},
        .m_strLabel = "操作"}},
      {"m_strOldChannel", {.m_strMeaning = "the channel to modify (modify only)", .m_strLabel = "原渠道"}},
      {"m_iBindType",
       {.m_strMeaning = "events",
        .m_vecValues = {{"1", "binding (\"Bind Phone\")"},
                        {"2", "unbinding (\"Unbind Phone\")"},
                        {"other", "no event filter"}},
        .m_strLabel = "绑定类型",
        .m_vecChoices = {{"1", "绑定手机"}, {"2", "解绑手机"}, {"0", "全部事件"}}}},
      {"m_strPhone", {.m_strMeaning = "phone number; empty = any", .m_strLabel = "手机号"}},
      {"m_strBatchName", {.m_strMeaning = "batch name; empty = any", .m_strLabel = "批次名称"}},
      {"m_strActivation",
       {.m_strMeaning = "card state; empty = any",
        .m_vecValues = {{"未使用", "not used"}, {"已激活", "activated"}, {"已弃用", "abandoned"}},
        .m_strLabel = "激活状态"}},
      {"m_strActiveUserID",
       {.m_strMeaning = "user id that activated the card; empty = any", .m_strLabel = "激活用户ID"}},
      {"m_strSeqId", {.m_strMeaning = "sequence id of the card; empty = any", .m_strLabel = "序列号"}},
      {"m_strCardNum", {.m_strMeaning = "card number; empty = any", .m_strLabel = "卡号"}},
      // Reply fields.
      {"m_iTotalMoney", {.m_strLabel = "付费总额", .m_strUnit = "元", .m_bSummable = true}},
      {"m_iPayUserNum", {.m_strLabel = "付费人数", .m_strUnit = "人"}},
      {"m_iTotalCount", {.m_strLabel = "总次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_iOrderMoney", {.m_strLabel = "下单金额", .m_strUnit = "元", .m_bSummable = true}},
      {"m_iOrderUserNum", {.m_strLabel = "下单人数", .m_strUnit = "人"}},
      {"m_iOrderCount", {.m_strLabel = "下单次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_iWatchUserNum", {.m_strLabel = "查看人数", .m_strUnit = "人"}},
      {"m_iWatchCount", {.m_strLabel = "查看次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_iLoadUserNum", {.m_strLabel = "加载人数", .m_strUnit = "人"}},
      {"m_iLoadCount", {.m_strLabel = "加载次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_iTotalChangeNum", {.m_strLabel = "变动总数", .m_bSummable = true}},
      {"m_iUseUserNum", {.m_strLabel = "使用人数", .m_strUnit = "人"}},
      {"m_vecEventTime", {.m_strLabel = "时间"}},
      {"m_vecUserId", {.m_strLabel = "用户ID"}},
      {"m_vecUserNick", {.m_strLabel = "昵称"}},
      {"m_vecChannel", {.m_strLabel = "渠道"}},
      {"m_vecGoodsName", {.m_strLabel = "商品"}},
      {"m_vecGoodsPrice", {.m_strLabel = "价格", .m_bNumericText = true, .m_strUnit = "元", .m_bSummable = true}},
      {"m_vecIsFirst", {.m_strLabel = "首次", .m_strUnit = "是否"}},
      {"m_vecPayType", {.m_strLabel = "支付方式"}},
      {"m_vecEventValue1", {.m_strLabel = "事件值1"}},
      {"m_vecEventValue2", {.m_strLabel = "事件值2"}},
      {"m_vecEventDescribe", {.m_strLabel = "描述"}},
      {"m_vecChangeNum", {.m_strLabel = "变动数", .m_bNumericText = true, .m_bSummable = true}},
      {"m_vecOrderId", {.m_strLabel = "订单号"}},
      {"m_vecDate", {.m_strLabel = "日期"}},
      {"m_vecAvgOnline", {.m_strLabel = "平均在线", .m_strUnit = "人"}},
      {"m_vecMaxOnline", {.m_strLabel = "最高在线", .m_strUnit = "人"}},
      {"m_vecAvgMaxRatio", {.m_strLabel = "平均/最高在线", .m_strUnit = "%"}},
      {"m_vecHour", {.m_strLabel = "小时"}},
      {"m_vecOnline", {.m_strLabel = "在线人数", .m_strUnit = "人"}},
      {"m_vecNewAdd", {.m_strLabel = "新增账号", .m_strUnit = "个", .m_bSummable = true}},
      {"m_iTotalNewAdd", {.m_strLabel = "新增账号合计", .m_strUnit = "个", .m_bSummable = true}},
      {"m_strDate", {.m_strLabel = "日期"}},
      {"m_iActiveUser", {.m_strLabel = "活跃用户", .m_strUnit = "人"}},
      {"m_iActiveGuest", {.m_strLabel = "活跃游客设备", .m_strUnit = "个"}},
      {"m_vecPhone", {.m_strLabel = "手机号"}},
      {"m_vecToShop", {.m_strLabel = "进入商店", .m_strUnit = "人"}},
      {"m_vecPayers", {.m_strLabel = "付费人数", .m_strUnit = "人"}},
      {"m_vecCoinAdd", {.m_strLabel = "比赛币产出", .m_strUnit = "枚", .m_bSummable = true}},
      {"m_vecCoinCost", {.m_strLabel = "比赛币消耗", .m_strUnit = "枚", .m_bSummable = true}},
      {"m_vecMaxUserAdd", {.m_strLabel = "单人最高产出", .m_strUnit = "枚"}},
      {"m_vecAvgUserAdd", {.m_strLabel = "人均产出", .m_strUnit = "枚"}},
      {"m_vecMaxScore", {.m_strLabel = "最高积分", .m_strUnit = "分"}},
      {"m_vecRookie", {.m_strLabel = "新手", .m_strUnit = "人"}},
      {"m_vecEntry", {.m_strLabel = "入门", .m_strUnit = "人"}},
      {"m_vecAdvanced", {.m_strLabel = "进阶", .m_strUnit = "人"}},
      {"m_vecProfessional", {.m_strLabel = "专业", .m_strUnit = "人"}},
      {"m_vecMaster", {.m_strLabel = "大师", .m_strUnit = "人"}},
      {"m_vecLegend", {.m_strLabel = "传奇", .m_strUnit = "人"}},
      {"m_vecWeekUsers", {.m_strLabel = "每周参与人数", .m_strUnit = "人"}},
      {"m_vecParticipants", {.m_strLabel = "参与人数", .m_strUnit = "人"}},
      {"m_vecMatches", {.m_strLabel = "比赛场次", .m_strUnit = "场", .m_bSummable = true}},
      {"m_vecMaxUserMatches", {.m_strLabel = "单人最多场次", .m_strUnit = "场"}},
      {"m_vecMaxWinStreak", {.m_strLabel = "最长连胜", .m_strUnit = "场"}},
      {"m_vecSuccess10", {.m_strLabel = "十连胜", .m_strUnit = "人"}},
      {"m_vecFromTraining", {.m_strLabel = "来自训练", .m_strUnit = "人"}},
      {"m_vecFromLobby", {.m_strLabel = "来自大厅", .m_strUnit = "人"}},
      {"m_vecMatchUsers", {.m_strLabel = "比赛人数", .m_strUnit = "人"}},
      {"m_vecSuccessUsers", {.m_strLabel = "获胜人数", .m_strUnit = "人"}},
      {"m_vecUser", {.m_strLabel = "用户"}},
      {"m_vecNick", {.m_strLabel = "昵称"}},
      {"m_vecScore", {.m_strLabel = "积分", .m_bNumericText = true, .m_strUnit = "分"}},
      {"m_vecCoin", {.m_strLabel = "比赛币", .m_bNumericText = true, .m_strUnit = "枚", .m_bSummable = true}},
      {"m_vecSuccess", {.m_strLabel = "胜场", .m_bNumericText = true, .m_strUnit = "场", .m_bSummable = true}},
      {"m_vecAvgPlayers", {.m_strLabel = "平均玩家", .m_strUnit = "人"}},
      {"m_vecMaxPlayers", {.m_strLabel = "最高玩家", .m_strUnit = "人"}},
      {"m_vecAvgGames", {.m_strLabel = "平均对局", .m_strUnit = "局"}},
      {"m_vecMaxGames", {.m_strLabel = "最高对局", .m_strUnit = "局"}},
      {"m_vecEnterLobby", {.m_strLabel = "进入大厅", .m_strUnit = "人"}},
      {"m_vecMakeTeam", {.m_strLabel = "组队", .m_strUnit = "人"}},
      {"m_vecGameStart", {.m_strLabel = "开始游戏", .m_strUnit = "人"}},
      {"m_vecGameResult", {.m_strLabel = "游戏结算", .m_strUnit = "人"}},
      {"m_vecEmptyText", {.m_strLabel = "备注"}},
      {"m_vecProductLabel", {.m_strLabel = "产品"}},
      {"m_vecPhoneBound", {.m_strLabel = "绑定手机", .m_strUnit = "是否"}},
      {"m_vecIsVip", {.m_strLabel = "VIP会员", .m_strUnit = "是否"}},
      {"m_vecNoInputCount", {.m_strLabel = "未输入次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecNoPowerCount", {.m_strLabel = "无权限次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecWatchNoOrder", {.m_strLabel = "查看未下单", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecOrderNoFinish", {.m_strLabel = "下单未完成", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecFinishCount", {.m_strLabel = "完成次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecStateTimes", {.m_strLabel = "状态时间"}},
      {"m_vecType", {.m_strLabel = "类型"}},
      {"m_vecCardNum", {.m_strLabel = "卡号"}},
      {"m_vecActivation", {.m_strLabel = "激活状态"}},
      {"m_vecActiveUserID", {.m_strLabel = "激活用户"}},
      {"m_vecActiveTime", {.m_strLabel = "激活时间"}},
      {"m_vecBatchName", {.m_strLabel = "批次"}},
      {"m_vecSeqId", {.m_strLabel = "序列号"}},
      {"m_vecOperator", {.m_strLabel = "操作人"}},
      {"m_vecOperatTime", {.m_strLabel = "操作时间"}},
      {"m_vecSystemInfo", {.m_strLabel = "系统信息"}},
      {"m_strServerName", {.m_strLabel = "服务器"}},
      {"m_strServerNameCn", {.m_strLabel = "服务器名称"}},
      {"m_strSystemInfo", {.m_strLabel = "状态"}},
      {"m_strCreateTime", {.m_strLabel = "时间"}},
      {"m_vecPel2Channel", {.m_strLabel = "二代渠道"}},
      {"m_vecPel3Channel", {.m_strLabel = "三代渠道"}},
      {"m_vecPel4Channel", {.m_strLabel = "四代渠道"}},
      {"m_vecPel5Channel", {.m_strLabel = "五代渠道"}},
      {"m_vecPel8Channel", {.m_strLabel = "八代渠道"}},
      {"m_vecPel4BuyItems", {.m_strLabel = "四代商品"}},
      {"m_vecPel5BuyItems", {.m_strLabel = "五代商品"}},
      {"m_vecPel2Pel3BuyItems", {.m_strLabel = "二三代商品"}},
      {"m_vecPel2Price", {.m_strLabel = "二代价格"}},
      {"m_vecPel3Price", {.m_strLabel = "三代价格"}},
      {"m_strUpToTime", {.m_strLabel = "统计截至"}},
      {"m_OverviewPayPreToday", {.m_strLabel = "今日"}},
      {"m_OverviewPayPreYesterday", {.m_strLabel = "昨日"}},
      {"m_OverviewPayPreWeek", {.m_strLabel = "本周"}},
      {"m_OverviewPayPreMonth", {.m_strLabel = "本月"}},
      {"m_OverviewPayPreRange", {.m_strLabel = "区间"}},
      {"m_vecOrderCount", {.m_strLabel = "下单次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecWatchCount", {.m_strLabel = "查看次数", .m_strUnit = "次", .m_bSummable = true}},
      {"m_vecNoInputTime", {.m_strLabel = "未输入时间"}},
      {"m_vecNoPowerTime", {.m_strLabel = "无权限时间"}},
      {"m_vecOrderTime", {.m_strLabel = "下单时间"}},
      {"m_vecWatchTime", {.m_strLabel = "查看时间"}},
      {"m_vecFinishTime", {.m_strLabel = "完成时间"}},
      {"m_bSuccess", {.m_strLabel = "登录成功", .m_strUnit = "是否"}},
      {"m_strRealName", {.m_strLabel = "姓名"}},
      {"m_strAuthority", {.m_strLabel = "权限"}},
      {"m_bIsCurrent", {.m_strLabel = "是当前版本", .m_strUnit = "是否"}},
      {"m_strCurrentVersion", {.m_strLabel = "当前版本"}},
      {"m_fTodayPayPel4", {.m_strLabel = "四代 今日付费", .m_strUnit = "元"}},
      {"m_fYesterdayPayPel4", {.m_strLabel = "四代 昨日付费", .m_strUnit = "元"}},
      {"m_fThisMonthPayPel4", {.m_strLabel = "四代 本月付费", .m_strUnit = "元"}},
      {"m_fLastMonthPayPel4", {.m_strLabel = "四代 上月付费", .m_strUnit = "元"}},
      {"m_iTodayPayerPel4", {.m_strLabel = "四代 今日付费人数", .m_strUnit = "人"}},
      {"m_iYesterdayPayerPel4", {.m_strLabel = "四代 昨日付费人数", .m_strUnit = "人"}},
      {"m_iThisMonthPayerPel4", {.m_strLabel = "四代 本月付费人数", .m_strUnit = "人"}},
      {"m_iLastMonthPayerPel4", {.m_strLabel = "四代 上月付费人数", .m_strUnit = "人"}},
      {"m_iTotalPayNumPel4", {.m_strLabel = "四代 累计付费人数", .m_strUnit = "人"}},
      {"m_fRangePayPel4", {.m_strLabel = "四代 区间付费", .m_strUnit = "元"}},
      {"m_iRangePayerPel4", {.m_strLabel = "四代 区间付费人数", .m_strUnit = "人"}},
      {"m_fTodayPayPel5", {.m_strLabel = "五代 今日付费", .m_strUnit = "元"}},
      {"m_fYesterdayPayPel5", {.m_strLabel = "五代 昨日付费", .m_strUnit = "元"}},
      {"m_fThisMonthPayPel5", {.m_strLabel = "五代 本月付费", .m_strUnit = "元"}},
      {"m_fLastMonthPayPel5", {.m_strLabel = "五代 上月付费", .m_strUnit = "元"}},
      {"m_iTodayPayerPel5", {.m_strLabel = "五代 今日付费人数", .m_strUnit = "人"}},
      {"m_iYesterdayPayerPel5", {.m_strLabel = "五代 昨日付费人数", .m_strUnit = "人"}},
      {"m_iThisMonthPayerPel5", {.m_strLabel = "五代 本月付费人数", .m_strUnit = "人"}},
      {"m_iLastMonthPayerPel5", {.m_strLabel = "五代 上月付费人数", .m_strUnit = "人"}},
      {"m_iTotalPayNumPel5", {.m_strLabel = "五代 累计付费人数", .m_strUnit = "人"}},
      {"m_fRangePayPel5", {.m_strLabel = "五代 区间付费", .m_strUnit = "元"}},
      {"m_iRangePayerPel5", {.m_strLabel = "五代 区间付费人数", .m_strUnit = "人"}},
      {"_iBuy1000Give200Times", {.m_strLabel = "充1000送200·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuy1000Give200Money", {.m_strLabel = "充1000送200·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuy100Give5Times", {.m_strLabel = "充100送5·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuy100Give5Money", {.m_strLabel = "充100送5·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuy10Times", {.m_strLabel = "充10·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuy10Money", {.m_strLabel = "充10·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuy20Times", {.m_strLabel = "充20·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuy20Money", {.m_strLabel = "充20·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuy50Times", {.m_strLabel = "充50·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuy50Money", {.m_strLabel = "充50·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iGoods506Times", {.m_strLabel = "商品506·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iGoods506Money", {.m_strLabel = "商品506·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iGoods612Times", {.m_strLabel = "商品612·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iGoods612Money", {.m_strLabel = "商品612·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iGoods613Times", {.m_strLabel = "商品613·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iGoods613Money", {.m_strLabel = "商品613·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuyXiaomiRemoteTimes", {.m_strLabel = "小米遥控器·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuyXiaomiRemoteMoney", {.m_strLabel = "小米遥控器·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuyXiaomiBluetoothTimes", {.m_strLabel = "小米蓝牙手柄·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuyXiaomiBluetoothMoney", {.m_strLabel = "小米蓝牙手柄·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuyLetvCameraTimes", {.m_strLabel = "乐视摄像头·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuyLetvCameraMoney", {.m_strLabel = "乐视摄像头·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"_iBuyLetvRemoteTimes", {.m_strLabel = "乐视遥控器·次数", .m_strUnit = "次", .m_bSummable = true}},
      {"_iBuyLetvRemoteMoney", {.m_strLabel = "乐视遥控器·金额", .m_strUnit = "元", .m_bSummable = true}},
      {"m_Error", {.m_strLabel = "错误"}},
  };
  // The map is a function-local static, so the reference and the iterators found through it stay
  // valid until the program ends, and its first construction is thread safe.
  return fields;
}

// Where a type means something of its own by a field. The help's meaning
// and values, the label and the choices each replace the shared ones where
// they are given.
const std::map<std::pair<int, std::string>, FieldDoc, std::less<>>& typeFields() {
  // A row needs only the parts that differ. The row for type 5 and m_strChannel gives a meaning
  // alone, so the label 渠道 still comes from the shared table. The type numbers are plain integers
  // that nothing checks against the catalogue at compile time: a row under a wrong number
  // compiles, but a lookup for the intended type does not find it. Changing a type's number in the
  // catalogue means changing it here and in typeNote as well.
  static const std::map<std::pair<int, std::string>, FieldDoc, std::less<>> fields = {
      {{1, "m_iProductType"},
       {.m_strMeaning = "product type of this connection's later queries",
        .m_vecValues = {{"0", "no product filter (the start value of every connection)"},
                        {"1", "channels not beginning \"pelvaro-\"; type 2 honours the channel"},
                        {"2", "channels beginning \"pelvaro-\", \"v5-\" or \"v6-\"; type 2 honours the channel and the "
                              "goods labels 100钻石, 500钻石, 1000钻石, 零元购, 内购, KORU篮球"},
                        {"3", "versions beginning \"hollin_sports_tv_v2_\""},
                        {"4", "versions beginning \"hollin_kiss_\""}},
        .m_vecChoices = productTypeNames()}},
      {{2, "m_strStartDate"}, {.m_strMeaning = "first day, YYYY-MM-DD; empty = no time condition"}},
      {{2, "m_strChannel"},
       {.m_strMeaning = "channel; empty = no channel condition and no product filter; V6 = every \"v6-\" channel"}},
      {{2, "m_strGoodsName"}, {.m_strMeaning = "goods label; empty = all goods (labels of product type 2: see type 1)"}},
      {{5, "m_strChannel"}, {.m_strMeaning = "channel; empty = no channel condition"}},
      {{7, "m_vecMac"}, {.m_strMeaning = "device MAC addresses to insert (a list: give it with --json)"}},
      {{11, "m_strStartDate"}, {.m_strMeaning = "the day, YYYY-MM-DD"}},
      {{15, "m_strEndDate"}, {.m_strMeaning = "last day of the custom range"}},
      {{26, "m_strStartDate"}, {.m_strMeaning = "first day, YYYY-MM-DD; required"}},
      {{27, "m_strStartDate"}, {.m_strMeaning = "first day of the optional range; empty = no range"}},
      {{27, "m_strChannel"}, {.m_strMeaning = "channel; empty = every channel beginning \"pelvaro-\""}},
      {{30, "m_strChannel"}, {.m_strMeaning = "the new text (modify), the channel to delete or the channel to add"}},
      {{32, "m_strUserId"}, {.m_strMeaning = "user id (the unbinding user for --bind-type 2); empty = any"}},
  };
  return fields;
}

}  // namespace

// The display names of the product types, keyed by the number written as text. It stands outside
// the unnamed namespace so that other code can use the list, and typeFields above takes it as the
// choices of type 1's m_iProductType. A name changed here therefore changes in both places.
const ValueList& productTypeNames() {
  // Built during the first call, which may come from inside typeFields while that table is itself
  // being built. This works because the list depends on neither table.
  static const ValueList names = {{"0", "全部产品"},       {"1", "四代"},        {"2", "五代"},
                                  {"3", "体育TV版"},       {"4", "Kiss版"},      {"5", "八代（V8）"}};
  return names;
}

// Returns false and leaves doc untouched when neither table knows the field; otherwise doc is
// overwritten as a whole. The type need not be in the catalogue: a shared field is found for any
// number. For type 27 and m_strChannel the shared row gives the label 渠道 and the meaning "every
// channel" for an empty value; the type's own row then replaces the meaning with the channels
// beginning "pelvaro-", and the label stays.
bool fieldDoc(int type, std::string_view field, FieldDoc& doc) {
  // The map's std::less<> compares a string_view with the stored strings directly, so this lookup
  // needs no temporary string.
  auto shared = sharedFields().find(field);
  // Here the key is a pair that owns its text, so the field name has to be copied into a
  // std::string first.
  auto own = typeFields().find(std::make_pair(type, std::string(field)));
  if (shared == sharedFields().end() && own == typeFields().end()) return false;
  // This is a copy, so the edits below never reach the shared table. Starting from an empty
  // FieldDoc lets a field that only one type documents go through the same merge. At present each
  // field named in typeFields also has a shared row.
  doc = shared != sharedFields().end() ? shared->second : FieldDoc{};
  if (own != typeFields().end()) {
    const FieldDoc& o = own->second;
    // Meaning and values are replaced together, because the values explain that meaning. An own
    // meaning without values thus clears the shared list, so that old values do not stand beside a
    // new text. The reverse also holds: values given in a type's row without a meaning are
    // ignored.
    if (!o.m_strMeaning.empty()) {
      doc.m_strMeaning = o.m_strMeaning;
      doc.m_vecValues = o.m_vecValues;
    }
    // An empty label counts as "not given", so a type can rename a field but cannot blank its
    // label. The rows in typeFields set no label so far, which means that the labels all come from
    // the shared table.
    if (!o.m_strLabel.empty()) doc.m_strLabel = o.m_strLabel;
    // Choices are replaced on their own, independent of the meaning. The list is swapped as a
    // whole and not merged by key, so a type's row has to name all the choices it wants.
    if (!o.m_vecChoices.empty()) doc.m_vecChoices = o.m_vecChoices;
    // A false here cannot be told from "not given", so the flags are combined with or: a type's
    // row can turn one on but cannot turn off one that the shared row sets. The same goes for
    // m_bSummable below.
    doc.m_bNumericText = doc.m_bNumericText || o.m_bNumericText;
    if (!o.m_strUnit.empty()) doc.m_strUnit = o.m_strUnit;
    doc.m_bSummable = doc.m_bSummable || o.m_bSummable;
  }
  // Null for a type outside the catalogue, hence the test before its flags are read.
  const TypeInfo* info = typeInfo(type);
  // Taken from the catalogue flag, so the help follows the same rule as TypeInfo::answers and
  // needs no row per type. It has to come after the merge, which may replace the whole value list.
  // For type 2 the own meaning has emptied the list, so "-1" becomes its only value; type 26 lacks
  // the flag and gets no such entry.
  if (field == "m_strStartDate" && info && (info->flags & kMinusOneUnanswered) != 0)
    doc.m_vecValues.insert(doc.m_vecValues.begin(),
                           {"-1", "the request is run but not answered (the tool's way of asking for nothing)"});
  return true;
}

// A remark on a whole type, for what no single field's text can say. The result is a string
// literal, so it needs no freeing and stays valid. It is null for a type without a remark,
// catalogued or not, so callers must test it before use.
const char* typeNote(int type) {
  switch (type) {
    // "Never answered" agrees with the catalogue, where this type has kx::NoRecord as its reply;
    // giving it a reply record would make this text wrong.
    case 7: return "one device row per MAC (as WifiMac, MAC + \"0000\"); never answered";
    // With a start on Monday and m_iDays 3 the reply covers Wednesday, Tuesday, Monday, in that
    // order.
    case 10: return "m_iDays days from m_strStartDate, the last day first";
    // Only one day is covered, which is why typeFields words m_strStartDate as "the day" for this
    // type and not as the first day of a range.
    case 11: return "the sample on each full hour of m_strStartDate";
    case 28: return "registrations per day, m_iDays days from m_strStartDate, the last day first";
    // The shared texts of the two dates do not say that they are required, so this note has to.
    // "Other" includes the 0 that the choices of m_iBindType offer for all events.
    case 32: return "m_iBindType 1 bind, 2 unbind, other both; m_strStartDate and m_strEndDate are both required";
    default: return nullptr;
  }
}

}  // namespace kx
