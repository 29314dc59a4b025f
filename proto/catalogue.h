// The request catalogue: every request type with its command-line name, its
// request record, its reply record (kx::NoRecord where the type has none) and
// the start line a server logs at message level when it serves the type
// (nullptr where the type has none). It says what a type carries, not whether
// or when a server answers it.
//
//   X(type, cliName, RequestRecord, ReplyRecord, startLine)
#pragma once

#include <cstring>
#include <type_traits>

#include "proto/records.h"

namespace kx {
// Stands for "no record": the payload is empty and any bytes in it are ignored.
struct NoRecord {};
}  // namespace kx

#define KX_CATALOGUE(X)                                                                                               \
  X(1, "product-type", KX_SendProductType, kx::NoRecord, L"send产品类型！")                                                \
  X(2, "pay", KX_Payment_Pay_Request, KX_Payment_Pay_Reply, L"开始查询：支付 ，付费行为!!")                                       \
  X(3, "consumption", KX_Payment_Consumption_Request, KX_Payment_Consumption_Reply, L"开始查询：支付 ，消耗行为!!")               \
  X(5, "gift-card", KX_GiftCard_Request, KX_GiftCard_Reply, L"开始查询：礼品卡使用行为!!")                                        \
  X(7, "insert-mac", KX_InsertMac_Request, kx::NoRecord, L"开始查询：批量插入Mac!!")                                           \
  X(10, "days-online", KX_OnlineQuery_DaysOnline_Request, KX_OnlineQuery_DaysOnline_Reply, L"开始查询：在线查询 ，日在线情况统计!!")   \
  X(11, "hours-online", KX_OnlineQuery_Hours24Online_Request, KX_OnlineQuery_Hours24Online_Reply, L"开始查询：在线查询 ，24小时在线情况统计!!") \
  X(12, "query-condition", kx::NoRecord, KX_QueryCondition_Reply, L"开始查询：读取QueryCondition.xml")                       \
  X(13, "login", KX_Login_Request, KX_Login_Reply, L"开始查询：校验Login信息!!")                                               \
  X(14, "check-version", KX_CheckVersion_Request, KX_CheckVersion_Reply, L"开始查询：校对版本号!!")                             \
  X(15, "overview-pay", KX_OverviewPay_Request, KX_OverviewPay_Reply, nullptr)                                        \
  X(16, "movra-pay", KX_MOVRA_Pay_Request, KX_MOVRA_Pay_Reply, L"开始查询：MOVRA ，付费统计!!")                                 \
  X(17, "movra-match-coin", KX_MOVRA_MatchCoin_Request, KX_MOVRA_MatchCoin_Reply, L"开始查询：MOVRA ，兑换券统计!!")             \
  X(18, "movra-cumulate-score", KX_MOVRA_CumulateScore_Request, KX_MOVRA_CumulateScore_Reply, L"开始查询：MOVRA ，积分统计!!")  \
  X(19, "movra-group", KX_MOVRA_Group_Request, KX_MOVRA_Group_Reply, L"开始查询：MOVRA ，组别统计!!")                           \
  X(20, "movra-overview", kx::NoRecord, KX_MOVRA_Overview_Reply, L"开始查询：MOVRA ，概况统计!!")                               \
  X(21, "movra-enter", KX_MOVRA_Enter_Request, KX_MOVRA_Enter_Reply, L"开始查询：MOVRA ，参与度统计!!")                          \
  X(22, "movra-statistical", KX_Statistical_Request, KX_MOVRA_Statistical_Reply, L"开始查询：MOVRA ，Total Statistical!!")  \
  X(23, "movra-server-stress", KX_MOVRA_ServerStress_Request, KX_MOVRA_ServerStress_Reply, L"开始查询：MOVRA ，服务器压力统计!!")  \
  X(24, "movra-user-loss", KX_MOVRA_UserLoss_Request, KX_MOVRA_UserLoss_Reply, L"开始查询：MOVRA ，用户流失统计!!")               \
  X(26, "zero-price", KX_LingYuanGou_Request, KX_LingYuanGou_Reply, L"开始处理：零元购!!")                                    \
  X(27, "pay-preference", KX_OverviewPayPreference_Request, KX_OverviewPayPreference_Reply, nullptr)                  \
  X(28, "new-accounts", KX_NewAddAccount_Request, KX_NewAddAccount_Reply, L"开始查询：新增账户!!")                             \
  X(29, "select-channel", kx::NoRecord, KX_SelectChannel_Reply, L"选择检索渠道!!")                                          \
  X(30, "handle-channel", KX_HandleSelectChannel_Request, KX_HandleSelectChannel_Reply, L"操作渠道")                      \
  X(31, "card-query", KX_CardQuery_Request, KX_CardQuery_Reply, L"卡号查询")                                              \
  X(32, "bind-phone", KX_BindPhoneInfo_Request, KX_BindPhoneInfo_Reply, L"手机绑定解绑日志")                                  \
  X(33, "base-info", kx::NoRecord, KX_GetBaseInfo_Reply, L"基本信息")                                                     \
  X(34, "server-info", KX_ServerSystemInfo_Request, KX_ServerSystemInfo_Reply, L"服务器监控查询")                            \
  X(35, "active-accounts", KX_ActivateAccount_Request, KX_ActivateAccount_Reply, L"开始查询：活跃用户!!")

namespace kx {

// The command-line name of a catalogued type; nullptr for any other type.
inline const char* typeName(int type) {
#define KX_CATALOGUE_NAME(t, cli, Req, Rep, start) \
  if (type == (t)) return cli;
  KX_CATALOGUE(KX_CATALOGUE_NAME)
#undef KX_CATALOGUE_NAME
  return nullptr;
}

// The type with this command-line name; -1 when there is none.
inline int typeByName(const char* cliName) {
#define KX_CATALOGUE_TYPE(t, cli, Req, Rep, start) \
  if (std::strcmp(cliName, cli) == 0) return (t);
  KX_CATALOGUE(KX_CATALOGUE_TYPE)
#undef KX_CATALOGUE_TYPE
  return -1;
}

// The start line of a catalogued type; nullptr for a type without one and
// for any other type.
inline const wchar_t* startLine(int type) {
#define KX_CATALOGUE_START(t, cli, Req, Rep, start) \
  if (type == (t)) return start;
  KX_CATALOGUE(KX_CATALOGUE_START)
#undef KX_CATALOGUE_START
  return nullptr;
}

// Is the type in the catalogue?
inline bool isCatalogued(int type) { return typeName(type) != nullptr; }

// Calls f(type, cliName, std::type_identity<Request>{}, std::type_identity<Reply>{})
// for the catalogued type; false, without calling f, for any other type.
template <class F>
bool withCatalogueEntry(int type, F&& f) {
#define KX_CATALOGUE_CALL(t, cli, Req, Rep, start)                                 \
  if (type == (t)) {                                                        \
    f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{});      \
    return true;                                                            \
  }
  KX_CATALOGUE(KX_CATALOGUE_CALL)
#undef KX_CATALOGUE_CALL
  return false;
}

// The records of catalogued type T: CatalogueEntry<T>::Request and ::Reply.
template <int T>
struct CatalogueEntry;
#define KX_CATALOGUE_ENTRY(t, cli, Req, Rep, start) \
  template <>                                       \
  struct CatalogueEntry<t> {                        \
    using Request = Req;                            \
    using Reply = Rep;                              \
  };
KX_CATALOGUE(KX_CATALOGUE_ENTRY)
#undef KX_CATALOGUE_ENTRY

// Calls f as withCatalogueEntry does, once for every catalogued type, in type order.
template <class F>
void forEachCatalogueEntry(F&& f) {
#define KX_CATALOGUE_EACH(t, cli, Req, Rep, start) f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{});
  KX_CATALOGUE(KX_CATALOGUE_EACH)
#undef KX_CATALOGUE_EACH
}

}  // namespace kx
