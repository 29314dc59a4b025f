// The request catalogue: the one description of every request type. Each
// row says what the type carries and how a server treats it; routes, the
// session rules, the client's options and help, and the console's menus
// and labels are all derived from it.
//
//   X(type, cliName, RequestRecord, ReplyRecord, flags, family, title, view, summary, startLine)
//
//   cliName      the readable name (korvex-query's command, the console's address)
//   Request/ReplyRecord   the records (kx::NoRecord where the type has none;
//                a type without a reply record is never answered)
//   flags        kPublic: served before login; kLogin: needs a logged-in
//                connection; kMinusOneUnanswered: a request whose start date is
//                exactly "-1" is run but gets neither a reply nor the end line;
//                kWrites: changes the server's tables or data files (the
//                console asks for the edit authority); kSessionState: sets the
//                connection's login or product type (the console sends it
//                only as part of its own session);
//                kNoDatabase: answered without a database (the quick lane);
//                kSplitByDay: the reply of a date range is the concatenation of
//                the replies of its days, last day first (and so of its months):
//                a long range may be asked in parts (korvex-query --split, the
//                console's export and paged table); kExtension: this server's own
//                type, which the tools of the old system never send
//   family       where the console lists the type (kSession: not listed)
//   title        the console's label (UTF-8)
//   view         how the console draws the reply's lists: "" table only, "line",
//                "bar"; a ranking adds "x=LIST rank=LIST top=N skip=LIST,LIST"; a
//                funnel "funnel=LIST,LIST,..." (its stages, widest first)
//   summary      one line for the client's help
//   startLine    the line a server logs at message level when it serves the
//                type (nullptr where the type has none)
#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include "proto/records.h"

namespace kx {
// Stands for "no record": the payload is empty and any bytes in it are ignored.
struct NoRecord {};

// Catalogue flags.
enum TypeFlags : unsigned {
  kPublic = 0,
  kLogin = 1,
  kMinusOneUnanswered = 2,
  kWrites = 4,
  kSessionState = 8,
  kNoDatabase = 16,
  kSplitByDay = 32,
  kExtension = 64,
};

// The families the console groups its views by, in menu order.
enum class Family { kSession, kPayments, kOverview, kLobby, kMatch, kCards, kChannels };
using enum Family;

struct FamilyInfo {
  Family family;
  const char* id;     // the console's address
  const char* title;  // the console's label (UTF-8)
};
inline constexpr FamilyInfo kFamilies[] = {
    {kPayments, "payments", "付费"},      {kOverview, "overview", "付费概况"}, {kLobby, "lobby", "大厅与账号"},
    {kMatch, "match", "MOVRA 比赛"},      {kCards, "cards", "卡"},          {kChannels, "channels", "渠道"},
};

// What the catalogue says of one type, apart from its records.
struct TypeInfo {
  int type;
  const char* cliName;
  unsigned flags;
  Family family;
  const char* title;
  const char* view;
  const char* summary;
  const wchar_t* startLine;
  bool answered;  // the type has a reply record

  bool needsLogin() const { return (flags & kLogin) != 0; }
  bool writes() const { return (flags & kWrites) != 0; }
  bool setsSessionState() const { return (flags & kSessionState) != 0; }
  bool usesDatabase() const { return (flags & kNoDatabase) == 0; }
  bool splitsByDay() const { return (flags & kSplitByDay) != 0; }
  bool extension() const { return (flags & kExtension) != 0; }
  // Cheap: neither the database nor an edit, so it may be answered where it
  // arrives (an extension such as the cancel has its own road).
  bool cheap() const { return !usesDatabase() && !writes() && !extension(); }
  // Is a request of this type with this start date answered?
  bool answers(std::wstring_view startDate) const {
    return answered && !((flags & kMinusOneUnanswered) != 0 && startDate == L"-1");
  }
};
}  // namespace kx

#define KX_CATALOGUE(X) \
  X(1, "product-type", KX_SendProductType, kx::NoRecord, kPublic | kSessionState | kNoDatabase, kSession, "产品类型", "", "sets the product type of this connection (no reply)", L"send产品类型！") \
  X(2, "pay", KX_Payment_Pay_Request, KX_Payment_Pay_Reply, kLogin | kMinusOneUnanswered | kSplitByDay, kPayments, "付费行为", "", "pay behaviour of a date range", L"开始查询：支付 ，付费行为!!") \
  X(3, "consumption", KX_Payment_Consumption_Request, KX_Payment_Consumption_Reply, kLogin | kMinusOneUnanswered, kPayments, "消费记录", "", "consumption of in-game currency", L"开始查询：支付 ，消耗行为!!") \
  X(5, "gift-card", KX_GiftCard_Request, KX_GiftCard_Reply, kLogin | kMinusOneUnanswered | kSplitByDay, kPayments, "礼品卡使用", "", "gift-card use", L"开始查询：礼品卡使用行为!!") \
  X(7, "insert-mac", KX_InsertMac_Request, kx::NoRecord, kLogin | kWrites, kSession, "插入MAC", "", "inserts device MAC addresses (no reply)", L"开始查询：批量插入Mac!!") \
  X(10, "days-online", KX_OnlineQuery_DaysOnline_Request, KX_OnlineQuery_DaysOnline_Reply, kLogin, kLobby, "每日在线", "line", "online users per day", L"开始查询：在线查询 ，日在线情况统计!!") \
  X(11, "hours-online", KX_OnlineQuery_Hours24Online_Request, KX_OnlineQuery_Hours24Online_Reply, kLogin, kLobby, "24小时在线", "line", "online users per hour of one day", L"开始查询：在线查询 ，24小时在线情况统计!!") \
  X(12, "query-condition", kx::NoRecord, KX_QueryCondition_Reply, kLogin | kNoDatabase, kChannels, "查询条件", "", "the lists of QueryCondition.xml", L"开始查询：读取QueryCondition.xml") \
  X(13, "login", KX_Login_Request, KX_Login_Reply, kPublic | kSessionState, kSession, "登录", "", "tool-user login", L"开始查询：校验Login信息!!") \
  X(14, "check-version", KX_CheckVersion_Request, KX_CheckVersion_Reply, kPublic | kNoDatabase, kSession, "版本校验", "", "client version check", L"开始查询：校对版本号!!") \
  X(15, "overview-pay", KX_OverviewPay_Request, KX_OverviewPay_Reply, kLogin, kOverview, "付费概况", "", "payment overview with the cumulative payers", nullptr) \
  X(16, "movra-pay", KX_MOVRA_Pay_Request, KX_MOVRA_Pay_Reply, kLogin, kMatch, "比赛付费", "line", "MOVRA pay-through", L"开始查询：MOVRA ，付费统计!!") \
  X(17, "movra-match-coin", KX_MOVRA_MatchCoin_Request, KX_MOVRA_MatchCoin_Reply, kLogin, kMatch, "比赛币", "line", "MOVRA match coins", L"开始查询：MOVRA ，兑换券统计!!") \
  X(18, "movra-cumulate-score", KX_MOVRA_CumulateScore_Request, KX_MOVRA_CumulateScore_Reply, kLogin, kMatch, "累计积分", "line", "MOVRA cumulative scores", L"开始查询：MOVRA ，积分统计!!") \
  X(19, "movra-group", KX_MOVRA_Group_Request, KX_MOVRA_Group_Reply, kLogin, kMatch, "玩家分组", "bar", "MOVRA player groups", L"开始查询：MOVRA ，组别统计!!") \
  X(20, "movra-overview", kx::NoRecord, KX_MOVRA_Overview_Reply, kLogin, kMatch, "每周参与人数", "bar", "MOVRA weekly participants", L"开始查询：MOVRA ，概况统计!!") \
  X(21, "movra-enter", KX_MOVRA_Enter_Request, KX_MOVRA_Enter_Reply, kLogin, kMatch, "参赛漏斗", "line funnel=m_vecParticipants,m_vecMatchUsers,m_vecSuccessUsers,m_vecSuccess10", "MOVRA entry funnel", L"开始查询：MOVRA ，参与度统计!!") \
  X(22, "movra-statistical", KX_Statistical_Request, KX_MOVRA_Statistical_Reply, kLogin, kMatch, "比赛统计", "bar x=m_vecNick rank=m_vecScore top=20 skip=m_vecUser", "MOVRA totals per user", L"开始查询：MOVRA ，Total Statistical!!") \
  X(23, "movra-server-stress", KX_MOVRA_ServerStress_Request, KX_MOVRA_ServerStress_Reply, kLogin, kMatch, "服务器压力", "line", "MOVRA server stress", L"开始查询：MOVRA ，服务器压力统计!!") \
  X(24, "movra-user-loss", KX_MOVRA_UserLoss_Request, KX_MOVRA_UserLoss_Reply, kLogin, kMatch, "用户流失", "line", "MOVRA user loss", L"开始查询：MOVRA ，用户流失统计!!") \
  X(26, "zero-price", KX_LingYuanGou_Request, KX_LingYuanGou_Reply, kLogin, kPayments, "零元购", "", "zero-price purchases", L"开始处理：零元购!!") \
  X(27, "pay-preference", KX_OverviewPayPreference_Request, KX_OverviewPayPreference_Reply, kLogin, kPayments, "付费偏好", "", "payment preferences", nullptr) \
  X(28, "new-accounts", KX_NewAddAccount_Request, KX_NewAddAccount_Reply, kLogin, kLobby, "新增账号", "bar", "new accounts per day", L"开始查询：新增账户!!") \
  X(29, "select-channel", kx::NoRecord, KX_SelectChannel_Reply, kLogin | kNoDatabase, kChannels, "检索渠道", "", "the generation-5 channel list", L"选择检索渠道!!") \
  X(30, "handle-channel", KX_HandleSelectChannel_Request, KX_HandleSelectChannel_Reply, kLogin | kWrites | kNoDatabase, kChannels, "渠道编辑", "", "edits the generation-5 channel list", L"操作渠道") \
  X(31, "card-query", KX_CardQuery_Request, KX_CardQuery_Reply, kLogin, kCards, "卡查询", "", "cards", L"卡号查询") \
  X(32, "bind-phone", KX_BindPhoneInfo_Request, KX_BindPhoneInfo_Reply, kLogin, kLobby, "手机绑定记录", "", "phone binding log", L"手机绑定解绑日志") \
  X(33, "base-info", kx::NoRecord, KX_GetBaseInfo_Reply, kLogin, kCards, "卡批次", "", "card batch names", L"基本信息") \
  X(34, "server-info", KX_ServerSystemInfo_Request, KX_ServerSystemInfo_Reply, kLogin, kLobby, "服务器监控", "", "server monitor", L"服务器监控查询") \
  X(35, "active-accounts", KX_ActivateAccount_Request, KX_ActivateAccount_Reply, kLogin, kLobby, "活跃账号", "", "active accounts of a day", L"开始查询：活跃用户!!") \
  X(100, "cancel", kx::NoRecord, KX_Cancel_Reply, kPublic | kNoDatabase | kExtension, kSession, "取消查询", "", "stops the request this connection has running (and those it has waiting)", nullptr)

namespace kx {

namespace detail {
#define KX_CATALOGUE_INFO(t, cli, Req, Rep, flags, family, title, view, summary, start) \
  TypeInfo{t, cli, flags, family, title, view, summary, start, !std::is_same_v<Rep, NoRecord>},
inline constexpr TypeInfo kTypes[] = {KX_CATALOGUE(KX_CATALOGUE_INFO)};
#undef KX_CATALOGUE_INFO
}  // namespace detail

// Every catalogued type, in type order.
inline constexpr const auto& catalogueTypes() { return detail::kTypes; }

// The catalogue's row of a type; nullptr for a type outside it.
inline const TypeInfo* typeInfo(int type) {
  for (const TypeInfo& info : detail::kTypes)
    if (info.type == type) return &info;
  return nullptr;
}

// The command-line name of a catalogued type; nullptr for any other type.
inline const char* typeName(int type) {
  const TypeInfo* info = typeInfo(type);
  return info ? info->cliName : nullptr;
}

// The type with this command-line name; -1 when there is none.
inline int typeByName(const char* cliName) {
  for (const TypeInfo& info : detail::kTypes)
    if (std::strcmp(cliName, info.cliName) == 0) return info.type;
  return -1;
}

// The start line of a catalogued type; nullptr for a type without one and
// for any other type.
inline const wchar_t* startLine(int type) {
  const TypeInfo* info = typeInfo(type);
  return info ? info->startLine : nullptr;
}

// The type that stops a connection's running request (kExtension).
inline constexpr int kCancelType = 100;

// Is the type in the catalogue?
inline bool isCatalogued(int type) { return typeInfo(type) != nullptr; }

// Calls f(type, cliName, std::type_identity<Request>{}, std::type_identity<Reply>{})
// for the catalogued type; false, without calling f, for any other type.
template <class F>
bool withCatalogueEntry(int type, F&& f) {
#define KX_CATALOGUE_CALL(t, cli, Req, Rep, ...)                        \
  if (type == (t)) {                                                   \
    f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{}); \
    return true;                                                       \
  }
  KX_CATALOGUE(KX_CATALOGUE_CALL)
#undef KX_CATALOGUE_CALL
  return false;
}

// Does the request record carry a date range (what kSplitByDay takes apart)?
template <class Req>
inline constexpr bool kHasRange = requires(Req r) {
  r.m_strStartDate;
  r.m_strEndDate;
};

// The records and the row of catalogued type T: CatalogueEntry<T>::Request,
// ::Reply and ::info().
template <int T>
struct CatalogueEntry;
#define KX_CATALOGUE_ENTRY(t, cli, Req, Rep, flags, ...)          \
  template <>                                             \
  struct CatalogueEntry<t> {                              \
    using Request = Req;                                  \
    using Reply = Rep;                                    \
    static constexpr unsigned kFlags = flags;             \
    static_assert(((flags) & kSplitByDay) == 0 || kHasRange<Req>, "a split type has a date range"); \
    static const TypeInfo& info() { return *typeInfo(t); } \
  };
KX_CATALOGUE(KX_CATALOGUE_ENTRY)
#undef KX_CATALOGUE_ENTRY

// Calls f as withCatalogueEntry does, once for every catalogued type, in type order.
template <class F>
void forEachCatalogueEntry(F&& f) {
#define KX_CATALOGUE_EACH(t, cli, Req, Rep, ...) f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{});
  KX_CATALOGUE(KX_CATALOGUE_EACH)
#undef KX_CATALOGUE_EACH
}

// Is this request answered? Never for a type without a reply record, nor
// for a kMinusOneUnanswered type whose start date is "-1".
template <class Req>
bool answersRequest(int type, const Req& request) {
  const TypeInfo* info = typeInfo(type);
  if (!info) return false;
  if constexpr (requires { request.m_strStartDate; })
    return info->answers(request.m_strStartDate);
  else
    return info->answered;
}

}  // namespace kx
