// The request catalogue: every request type with its command-line name, its
// request record and its reply record (kx::NoRecord where the type has none).
// It says what a type carries, not whether or when a server answers it.
//
//   X(type, cliName, RequestRecord, ReplyRecord)
#pragma once

#include <cstring>
#include <type_traits>

#include "dispatch/records.h"

namespace kx {
// Stands for "no record": the payload is empty and any bytes in it are ignored.
struct NoRecord {};
}  // namespace kx

#define KX_CATALOGUE(X)                                                                                   \
  X(1, "product-type", KX_SendProductType, kx::NoRecord)                                                 \
  X(2, "pay", KX_Payment_Pay_Request, KX_Payment_Pay_Reply)                                              \
  X(3, "consumption", KX_Payment_Consumption_Request, KX_Payment_Consumption_Reply)                      \
  X(5, "gift-card", KX_GiftCard_Request, KX_GiftCard_Reply)                                              \
  X(7, "insert-mac", KX_InsertMac_Request, kx::NoRecord)                                                 \
  X(10, "days-online", KX_OnlineQuery_DaysOnline_Request, KX_OnlineQuery_DaysOnline_Reply)               \
  X(11, "hours-online", KX_OnlineQuery_Hours24Online_Request, KX_OnlineQuery_Hours24Online_Reply)        \
  X(12, "query-condition", kx::NoRecord, KX_QueryCondition_Reply)                                        \
  X(13, "login", KX_Login_Request, KX_Login_Reply)                                                       \
  X(14, "check-version", KX_CheckVersion_Request, KX_CheckVersion_Reply)                                 \
  X(15, "overview-pay", KX_OverviewPay_Request, KX_OverviewPay_Reply)                                    \
  X(16, "movra-pay", KX_MOVRA_Pay_Request, KX_MOVRA_Pay_Reply)                                           \
  X(17, "movra-match-coin", KX_MOVRA_MatchCoin_Request, KX_MOVRA_MatchCoin_Reply)                        \
  X(18, "movra-cumulate-score", KX_MOVRA_CumulateScore_Request, KX_MOVRA_CumulateScore_Reply)            \
  X(19, "movra-group", KX_MOVRA_Group_Request, KX_MOVRA_Group_Reply)                                     \
  X(20, "movra-overview", kx::NoRecord, KX_MOVRA_Overview_Reply)                                         \
  X(21, "movra-enter", KX_MOVRA_Enter_Request, KX_MOVRA_Enter_Reply)                                     \
  X(22, "movra-statistical", KX_Statistical_Request, KX_MOVRA_Statistical_Reply)                         \
  X(23, "movra-server-stress", KX_MOVRA_ServerStress_Request, KX_MOVRA_ServerStress_Reply)               \
  X(24, "movra-user-loss", KX_MOVRA_UserLoss_Request, KX_MOVRA_UserLoss_Reply)                           \
  X(26, "zero-price", KX_LingYuanGou_Request, KX_LingYuanGou_Reply)                                      \
  X(27, "pay-preference", KX_OverviewPayPreference_Request, KX_OverviewPayPreference_Reply)              \
  X(28, "new-accounts", KX_NewAddAccount_Request, KX_NewAddAccount_Reply)                                \
  X(29, "select-channel", kx::NoRecord, KX_SelectChannel_Reply)                                          \
  X(30, "handle-channel", KX_HandleSelectChannel_Request, KX_HandleSelectChannel_Reply)                  \
  X(31, "card-query", KX_CardQuery_Request, KX_CardQuery_Reply)                                          \
  X(32, "bind-phone", KX_BindPhoneInfo_Request, KX_BindPhoneInfo_Reply)                                  \
  X(33, "base-info", kx::NoRecord, KX_GetBaseInfo_Reply)                                                 \
  X(34, "server-info", KX_ServerSystemInfo_Request, KX_ServerSystemInfo_Reply)                           \
  X(35, "active-accounts", KX_ActivateAccount_Request, KX_ActivateAccount_Reply)

namespace kx {

// The command-line name of a catalogued type; nullptr for any other type.
inline const char* typeName(int type) {
#define KX_CATALOGUE_NAME(t, cli, Req, Rep) \
  if (type == (t)) return cli;
  KX_CATALOGUE(KX_CATALOGUE_NAME)
#undef KX_CATALOGUE_NAME
  return nullptr;
}

// The type with this command-line name; -1 when there is none.
inline int typeByName(const char* cliName) {
#define KX_CATALOGUE_TYPE(t, cli, Req, Rep) \
  if (std::strcmp(cliName, cli) == 0) return (t);
  KX_CATALOGUE(KX_CATALOGUE_TYPE)
#undef KX_CATALOGUE_TYPE
  return -1;
}

// Is the type in the catalogue?
inline bool isCatalogued(int type) { return typeName(type) != nullptr; }

// Calls f(type, cliName, std::type_identity<Request>{}, std::type_identity<Reply>{})
// for the catalogued type; false, without calling f, for any other type.
template <class F>
bool withCatalogueEntry(int type, F&& f) {
#define KX_CATALOGUE_CALL(t, cli, Req, Rep)                                 \
  if (type == (t)) {                                                        \
    f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{});      \
    return true;                                                            \
  }
  KX_CATALOGUE(KX_CATALOGUE_CALL)
#undef KX_CATALOGUE_CALL
  return false;
}

// Calls f as withCatalogueEntry does, once for every catalogued type, in type order.
template <class F>
void forEachCatalogueEntry(F&& f) {
#define KX_CATALOGUE_EACH(t, cli, Req, Rep) f((t), cli, std::type_identity<Req>{}, std::type_identity<Rep>{});
  KX_CATALOGUE(KX_CATALOGUE_EACH)
#undef KX_CATALOGUE_EACH
}

}  // namespace kx
