// The request and reply records of every request type, each described once
// as a field list in wire order. Packing, unpacking and the JSON form come
// from these lists (proto/record_codec.h); nothing else describes a layout.
// Fields marked reserved travel on the wire and are not read by the server.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/record.h"

// ---- Type 1: product type --------------------------------------------------
#define KX_SendProductType_FIELDS(F) F(int32_t, m_iProductType)
// The macro pastes _FIELDS onto the name it is given, so the list macro must already be defined
// under exactly this name. It expands the list twice: once into members that start at zero or
// empty, once into the visitor calls that packing and unpacking walk, so the two cannot drift
// apart. With a single int32_t the payload is four bytes; a product type of 3 travels as 03 00 00
// 00. An empty payload yields ReadStatus::Short and leaves m_iProductType as it was, 0 in a fresh
// record, while a payload of two bytes cuts the field and yields Malformed.
KX_RECORD(KX_SendProductType)

// ---- Type 2: pay behaviour -------------------------------------------------
#define KX_Payment_Pay_Request_FIELDS(F) \
  F(String, m_strReserved)               \
  F(String, m_strUserId)                 \
  F(String, m_strStartDate)              \
  F(String, m_strEndDate)                \
  F(String, m_strChannel)                \
  F(String, m_strGoodsName)              \
  F(int32_t, m_iExcludeInternal)
KX_RECORD(KX_Payment_Pay_Request)

#define KX_Payment_Pay_Reply_FIELDS(F)     \
  F(int32_t, m_iTotalMoney)                \
  F(int32_t, m_iPayUserNum)                \
  F(int32_t, m_iTotalCount)                \
  F(int32_t, m_iOrderMoney)                \
  F(int32_t, m_iOrderUserNum)              \
  F(int32_t, m_iOrderCount)                \
  F(int32_t, m_iWatchUserNum)              \
  F(int32_t, m_iWatchCount)                \
  F(int32_t, m_iLoadUserNum)               \
  F(int32_t, m_iLoadCount)                 \
  F(String, m_Error)                       \
  F(std::vector<String>, m_vecEventTime)   \
  F(std::vector<String>, m_vecUserId)      \
  F(std::vector<String>, m_vecUserNick)    \
  F(std::vector<String>, m_vecChannel)     \
  F(std::vector<String>, m_vecGoodsName)   \
  F(std::vector<String>, m_vecGoodsPrice)  \
  F(std::vector<int32_t>, m_vecIsFirst)    \
  F(std::vector<String>, m_vecPayType)     \
  F(std::vector<String>, m_vecEventValue1) \
  F(std::vector<String>, m_vecEventValue2)
KX_RECORD(KX_Payment_Pay_Reply)

// ---- Type 3: consumption ---------------------------------------------------
#define KX_Payment_Consumption_Request_FIELDS(F) \
  F(String, m_strReserved)                       \
  F(String, m_strUserId)                         \
  F(String, m_strStartDate)                      \
  F(String, m_strEndDate)
KX_RECORD(KX_Payment_Consumption_Request)

#define KX_Payment_Consumption_Reply_FIELDS(F) \
  F(int32_t, m_iTotalCount)                    \
  F(String, m_Error)                           \
  F(std::vector<String>, m_vecEventTime)       \
  F(std::vector<String>, m_vecUserId)          \
  F(std::vector<String>, m_vecUserNick)        \
  F(std::vector<String>, m_vecEventDescribe)   \
  F(std::vector<String>, m_vecChangeNum)
KX_RECORD(KX_Payment_Consumption_Reply)

// ---- Type 5: gift cards (request laid out as the pay request) --------------
#define KX_GiftCard_Request_FIELDS(F) KX_Payment_Pay_Request_FIELDS(F)
KX_RECORD(KX_GiftCard_Request)

#define KX_GiftCard_Reply_FIELDS(F)          \
  F(int32_t, m_iTotalChangeNum)              \
  F(int32_t, m_iUseUserNum)                  \
  F(int32_t, m_iTotalCount)                  \
  F(int32_t, m_iOrderMoney)                  \
  F(int32_t, m_iOrderUserNum)                \
  F(int32_t, m_iOrderCount)                  \
  F(int32_t, m_iWatchUserNum)                \
  F(int32_t, m_iWatchCount)                  \
  F(int32_t, m_iLoadUserNum)                 \
  F(int32_t, m_iLoadCount)                   \
  F(String, m_Error)                         \
  F(std::vector<String>, m_vecEventTime)     \
  F(std::vector<String>, m_vecUserId)        \
  F(std::vector<String>, m_vecUserNick)      \
  F(std::vector<String>, m_vecChannel)       \
  F(std::vector<String>, m_vecEventDescribe) \
  F(std::vector<String>, m_vecChangeNum)     \
  F(std::vector<int32_t>, m_vecIsFirst)      \
  F(std::vector<String>, m_vecEventValue1)   \
  F(std::vector<String>, m_vecEventValue2)   \
  F(std::vector<String>, m_vecOrderId)
KX_RECORD(KX_GiftCard_Reply)

// ---- Type 7: device MAC insert ---------------------------------------------
#define KX_InsertMac_Request_FIELDS(F) F(std::vector<String>, m_vecMac)
KX_RECORD(KX_InsertMac_Request)

// ---- Type 10: online per day -----------------------------------------------
#define KX_OnlineQuery_DaysOnline_Request_FIELDS(F) \
  F(String, m_strStartDate)                         \
  F(String, m_strReserved)                          \
  F(int32_t, m_iDays)
KX_RECORD(KX_OnlineQuery_DaysOnline_Request)

#define KX_OnlineQuery_DaysOnline_Reply_FIELDS(F) \
  F(String, m_Error)                              \
  F(std::vector<String>, m_vecDate)               \
  F(std::vector<int32_t>, m_vecAvgOnline)         \
  F(std::vector<int32_t>, m_vecMaxOnline)         \
  F(std::vector<float>, m_vecAvgMaxRatio)
KX_RECORD(KX_OnlineQuery_DaysOnline_Reply)

// ---- Type 11: online per hour ----------------------------------------------
#define KX_OnlineQuery_Hours24Online_Request_FIELDS(F) \
  F(String, m_strStartDate)                            \
  F(String, m_strReserved)
KX_RECORD(KX_OnlineQuery_Hours24Online_Request)

#define KX_OnlineQuery_Hours24Online_Reply_FIELDS(F) \
  F(String, m_Error)                                 \
  F(std::vector<String>, m_vecHour)                  \
  F(std::vector<int32_t>, m_vecOnline)
KX_RECORD(KX_OnlineQuery_Hours24Online_Reply)

// ---- Type 12: query conditions (no request record, no m_Error) -------------
#define KX_QueryCondition_Reply_FIELDS(F)       \
  F(std::vector<String>, m_vecPel2Channel)      \
  F(std::vector<String>, m_vecPel3Channel)      \
  F(std::vector<String>, m_vecPel4Channel)      \
  F(std::vector<String>, m_vecPel5Channel)      \
  F(std::vector<String>, m_vecPel8Channel)      \
  F(std::vector<String>, m_vecPel4BuyItems)     \
  F(std::vector<String>, m_vecPel5BuyItems)     \
  F(std::vector<String>, m_vecPel2Pel3BuyItems) \
  F(std::vector<String>, m_vecPel2Price)        \
  F(std::vector<String>, m_vecPel3Price)
KX_RECORD(KX_QueryCondition_Reply)

// ---- Type 13: tool-user login ----------------------------------------------
#define KX_Login_Request_FIELDS(F) \
  F(String, m_strAccount)          \
  F(String, m_strPassword)
KX_RECORD(KX_Login_Request)

#define KX_Login_Reply_FIELDS(F) \
  F(bool, m_bSuccess)            \
  F(String, m_strRealName)       \
  F(String, m_strAuthority)      \
  F(String, m_Error)
KX_RECORD(KX_Login_Reply)

// ---- Type 14: client version check (reply without m_Error) -----------------
#define KX_CheckVersion_Request_FIELDS(F) F(String, m_strVersion)
KX_RECORD(KX_CheckVersion_Request)

#define KX_CheckVersion_Reply_FIELDS(F) \
  F(bool, m_bIsCurrent)                 \
  F(String, m_strCurrentVersion)
KX_RECORD(KX_CheckVersion_Reply)

// ---- Type 15: payment overview ---------------------------------------------
#define KX_OverviewPay_Request_FIELDS(F) \
  F(String, m_strToday)                  \
  F(String, m_strMonthStart)             \
  F(int32_t, m_iLastMonthDays)           \
  F(String, m_strBeginDate)              \
  F(String, m_strEndDate)
KX_RECORD(KX_OverviewPay_Request)

#define KX_OverviewPay_Reply_FIELDS(F) \
  F(String, m_Error)                   \
  F(float, m_fTodayPayPel4)            \
  F(float, m_fYesterdayPayPel4)        \
  F(float, m_fThisMonthPayPel4)        \
  F(float, m_fLastMonthPayPel4)        \
  F(int32_t, m_iTodayPayerPel4)        \
  F(int32_t, m_iYesterdayPayerPel4)    \
  F(int32_t, m_iThisMonthPayerPel4)    \
  F(int32_t, m_iLastMonthPayerPel4)    \
  F(float, m_fTodayPayPel5)            \
  F(float, m_fYesterdayPayPel5)        \
  F(float, m_fThisMonthPayPel5)        \
  F(float, m_fLastMonthPayPel5)        \
  F(int32_t, m_iTodayPayerPel5)        \
  F(int32_t, m_iYesterdayPayerPel5)    \
  F(int32_t, m_iThisMonthPayerPel5)    \
  F(int32_t, m_iLastMonthPayerPel5)    \
  F(int32_t, m_iTotalPayNumPel4)       \
  F(int32_t, m_iTotalPayNumPel5)       \
  F(String, m_strUpToTime)             \
  F(float, m_fRangePayPel4)            \
  F(int32_t, m_iRangePayerPel4)        \
  F(float, m_fRangePayPel5)            \
  F(int32_t, m_iRangePayerPel5)
KX_RECORD(KX_OverviewPay_Reply)

// ---- Types 16-19, 21, 23, 24: MOVRA per-day requests (one layout) ----------
#define KX_MOVRA_Request_FIELDS(F) \
  F(String, m_strStartDate)        \
  F(String, m_strChannel)          \
  F(int32_t, m_iDays)
KX_RECORD(KX_MOVRA_Request)
using KX_MOVRA_Pay_Request = KX_MOVRA_Request;
using KX_MOVRA_MatchCoin_Request = KX_MOVRA_Request;
using KX_MOVRA_CumulateScore_Request = KX_MOVRA_Request;
using KX_MOVRA_Group_Request = KX_MOVRA_Request;
using KX_MOVRA_Enter_Request = KX_MOVRA_Request;
using KX_MOVRA_ServerStress_Request = KX_MOVRA_Request;
using KX_MOVRA_UserLoss_Request = KX_MOVRA_Request;

// List order is wire order, and no names or type tags are sent. Swapping m_vecToShop and
// m_vecPayers would still compile and unpack without error, but against a peer using the former
// order the two columns would change places. Each list carries its own count, and the codec does
// not check that the lists are equally long, so code that pairs them by index depends on whoever
// fills them. With an empty m_Error, one ten-character date and one number in each int32_t list,
// the reply takes 4 + 28 + 8 + 8 = 48 bytes; with everything empty it takes 16.
#define KX_MOVRA_Pay_Reply_FIELDS(F) \
  F(String, m_Error)                 \
  F(std::vector<String>, m_vecDate)  \
  F(std::vector<int32_t>, m_vecToShop) \
  F(std::vector<int32_t>, m_vecPayers)
// The struct gets its own String alias, which lets the list say String although this header sits
// outside namespace kx. Its kName makes IsRecord true, which packRecord and unpackRecord assert,
// and the m_Error member makes HasError true. A field type with a comma outside parentheses, such
// as a map with key and value types, would be split by the preprocessor into extra macro
// arguments, so it cannot be written directly in a list. On unpacking, a list that is reached is
// cleared before it is filled, but fields after a Short or Malformed stop keep their earlier
// contents, so a reused record can mix old and new data.
KX_RECORD(KX_MOVRA_Pay_Reply)

#define KX_MOVRA_MatchCoin_Reply_FIELDS(F) \
  F(String, m_Error)                       \
  F(std::vector<String>, m_vecDate)        \
  F(std::vector<int32_t>, m_vecCoinAdd)    \
  F(std::vector<int32_t>, m_vecCoinCost)   \
  F(std::vector<int32_t>, m_vecMaxUserAdd) \
  F(std::vector<int32_t>, m_vecAvgUserAdd)
KX_RECORD(KX_MOVRA_MatchCoin_Reply)

#define KX_MOVRA_CumulateScore_Reply_FIELDS(F) \
  F(String, m_Error)                           \
  F(std::vector<String>, m_vecDate)            \
  F(std::vector<int32_t>, m_vecMaxScore)
KX_RECORD(KX_MOVRA_CumulateScore_Reply)

#define KX_MOVRA_Group_Reply_FIELDS(F)        \
  F(String, m_Error)                          \
  F(std::vector<String>, m_vecDate)           \
  F(std::vector<int32_t>, m_vecRookie)        \
  F(std::vector<int32_t>, m_vecEntry)         \
  F(std::vector<int32_t>, m_vecAdvanced)      \
  F(std::vector<int32_t>, m_vecProfessional)  \
  F(std::vector<int32_t>, m_vecMaster)        \
  F(std::vector<int32_t>, m_vecLegend)
KX_RECORD(KX_MOVRA_Group_Reply)

// ---- Type 20: MOVRA weekly participants (no request record) ----------------
#define KX_MOVRA_Overview_Reply_FIELDS(F) \
  F(String, m_Error)                      \
  F(std::vector<int32_t>, m_vecWeekUsers)
KX_RECORD(KX_MOVRA_Overview_Reply)

#define KX_MOVRA_Enter_Reply_FIELDS(F)          \
  F(String, m_Error)                            \
  F(std::vector<String>, m_vecDate)             \
  F(std::vector<int32_t>, m_vecParticipants)    \
  F(std::vector<int32_t>, m_vecMatches)         \
  F(std::vector<int32_t>, m_vecMaxUserMatches)  \
  F(std::vector<int32_t>, m_vecMaxWinStreak)    \
  F(std::vector<int32_t>, m_vecSuccess10)       \
  F(std::vector<int32_t>, m_vecFromTraining)    \
  F(std::vector<int32_t>, m_vecFromLobby)       \
  F(std::vector<int32_t>, m_vecMatchUsers)      \
  F(std::vector<int32_t>, m_vecSuccessUsers)
KX_RECORD(KX_MOVRA_Enter_Reply)

// ---- Type 22: MOVRA totals -------------------------------------------------
#define KX_Statistical_Request_FIELDS(F) \
  F(String, m_strStartDate)              \
  F(String, m_strReserved)               \
  F(String, m_strEndDate)
KX_RECORD(KX_Statistical_Request)

#define KX_MOVRA_Statistical_Reply_FIELDS(F) \
  F(String, m_Error)                         \
  F(std::vector<String>, m_vecUser)          \
  F(std::vector<String>, m_vecNick)          \
  F(std::vector<String>, m_vecScore)         \
  F(std::vector<String>, m_vecCoin)          \
  F(std::vector<String>, m_vecSuccess)
KX_RECORD(KX_MOVRA_Statistical_Reply)

#define KX_MOVRA_ServerStress_Reply_FIELDS(F) \
  F(String, m_Error)                          \
  F(std::vector<String>, m_vecDate)           \
  F(std::vector<int32_t>, m_vecAvgPlayers)    \
  F(std::vector<int32_t>, m_vecMaxPlayers)    \
  F(std::vector<int32_t>, m_vecAvgGames)      \
  F(std::vector<int32_t>, m_vecMaxGames)
KX_RECORD(KX_MOVRA_ServerStress_Reply)

#define KX_MOVRA_UserLoss_Reply_FIELDS(F)   \
  F(String, m_Error)                        \
  F(std::vector<String>, m_vecDate)         \
  F(std::vector<int32_t>, m_vecEnterLobby)  \
  F(std::vector<int32_t>, m_vecMakeTeam)    \
  F(std::vector<int32_t>, m_vecGameStart)   \
  F(std::vector<int32_t>, m_vecGameResult)
KX_RECORD(KX_MOVRA_UserLoss_Reply)

// ---- Type 26: zero-price purchases -----------------------------------------
#define KX_LingYuanGou_Request_FIELDS(F) \
  F(String, m_strStartDate)              \
  F(String, m_strChannel)                \
  F(String, m_strEndDate)                \
  F(int32_t, m_iGoodsId)
KX_RECORD(KX_LingYuanGou_Request)

// The state times of one user of a zero-price purchase reply.
#define ZeroPriceStateTimes_FIELDS(F)      \
  F(std::vector<String>, m_vecNoInputTime) \
  F(std::vector<String>, m_vecNoPowerTime) \
  F(std::vector<String>, m_vecOrderTime)   \
  F(std::vector<String>, m_vecWatchTime)   \
  F(std::vector<String>, m_vecFinishTime)
KX_RECORD(ZeroPriceStateTimes)

#define KX_LingYuanGou_Reply_FIELDS(F)              \
  F(String, m_Error)                                \
  F(std::vector<String>, m_vecUserId)               \
  F(std::vector<String>, m_vecUserNick)             \
  F(std::vector<String>, m_vecEmptyText)            \
  F(std::vector<String>, m_vecChannel)              \
  F(std::vector<String>, m_vecProductLabel)         \
  F(std::vector<String>, m_vecPhoneBound)           \
  F(std::vector<String>, m_vecIsVip)                \
  F(std::vector<int32_t>, m_vecNoInputCount)        \
  F(std::vector<int32_t>, m_vecNoPowerCount)        \
  F(std::vector<int32_t>, m_vecOrderCount)          \
  F(std::vector<int32_t>, m_vecWatchCount)          \
  F(std::vector<int32_t>, m_vecFinishCount)         \
  F(std::vector<int32_t>, m_vecWatchNoOrder)        \
  F(std::vector<int32_t>, m_vecOrderNoFinish)       \
  F(std::vector<ZeroPriceStateTimes>, m_vecStateTimes)
KX_RECORD(KX_LingYuanGou_Reply)

// ---- Type 27: payment preference -------------------------------------------
#define KX_OverviewPayPreference_Request_FIELDS(F) \
  F(String, m_strBaseDate)                         \
  F(String, m_strReserved1)                        \
  F(String, m_strReserved2)                        \
  F(String, m_strStartDate)                        \
  F(String, m_strEndDate)                          \
  F(String, m_strChannel)
KX_RECORD(KX_OverviewPayPreference_Request)

// Purchases and money per goods in one period; the goods id of each pair
// is given beside it.
#define PayPreferenceCounts_FIELDS(F)                                                   \
  F(int32_t, _iBuy1000Give200Times) F(int32_t, _iBuy1000Give200Money) /* 507 */         \
  F(int32_t, _iBuy100Give5Times) F(int32_t, _iBuy100Give5Money) /* 505 */               \
  F(int32_t, _iBuy10Times) F(int32_t, _iBuy10Money) /* 501 */                           \
  F(int32_t, _iBuy20Times) F(int32_t, _iBuy20Money) /* 502 */                           \
  F(int32_t, _iBuy50Times) F(int32_t, _iBuy50Money) /* 504 */                           \
  F(int32_t, _iGoods506Times) F(int32_t, _iGoods506Money) /* 506 */                     \
  F(int32_t, _iGoods612Times) F(int32_t, _iGoods612Money) /* 612 */                     \
  F(int32_t, _iGoods613Times) F(int32_t, _iGoods613Money) /* 613 */                     \
  F(int32_t, _iBuyXiaomiRemoteTimes) F(int32_t, _iBuyXiaomiRemoteMoney) /* 614 */       \
  F(int32_t, _iBuyXiaomiBluetoothTimes) F(int32_t, _iBuyXiaomiBluetoothMoney) /* 615 */ \
  F(int32_t, _iBuyLetvCameraTimes) F(int32_t, _iBuyLetvCameraMoney) /* 630 */           \
  F(int32_t, _iBuyLetvRemoteTimes) F(int32_t, _iBuyLetvRemoteMoney) /* 631 */
KX_RECORD(PayPreferenceCounts)

#define KX_OverviewPayPreference_Reply_FIELDS(F)      \
  F(String, m_Error)                                  \
  F(PayPreferenceCounts, m_OverviewPayPreToday)       \
  F(PayPreferenceCounts, m_OverviewPayPreYesterday)   \
  F(PayPreferenceCounts, m_OverviewPayPreWeek)        \
  F(PayPreferenceCounts, m_OverviewPayPreMonth)       \
  F(PayPreferenceCounts, m_OverviewPayPreRange)
KX_RECORD(KX_OverviewPayPreference_Reply)

// ---- Type 28: new accounts -------------------------------------------------
#define KX_NewAddAccount_Request_FIELDS(F) \
  F(String, m_strStartDate)                \
  F(String, m_strChannel)                  \
  F(int32_t, m_iDays)
KX_RECORD(KX_NewAddAccount_Request)

#define KX_NewAddAccount_Reply_FIELDS(F) \
  F(String, m_Error)                     \
  F(std::vector<String>, m_vecDate)      \
  F(std::vector<int32_t>, m_vecNewAdd)   \
  F(int32_t, m_iTotalNewAdd)
KX_RECORD(KX_NewAddAccount_Reply)

// ---- Types 29, 30: channel selection ---------------------------------------
#define KX_SelectChannel_Reply_FIELDS(F) \
  F(String, m_Error)                     \
  F(std::vector<String>, m_vecChannel)
KX_RECORD(KX_SelectChannel_Reply)

#define KX_HandleSelectChannel_Request_FIELDS(F) \
  F(int32_t, m_iHandleType)                      \
  F(String, m_strChannel)                        \
  F(String, m_strOldChannel)                     \
  F(String, m_strReserved)
KX_RECORD(KX_HandleSelectChannel_Request)

#define KX_HandleSelectChannel_Reply_FIELDS(F) F(String, m_Error)
KX_RECORD(KX_HandleSelectChannel_Reply)

// ---- Type 31: card query ---------------------------------------------------
#define KX_CardQuery_Request_FIELDS(F) \
  F(String, m_strBatchName)            \
  F(String, m_strActivation)           \
  F(String, m_strActiveUserID)         \
  F(String, m_strSeqId)                \
  F(String, m_strCardNum)
KX_RECORD(KX_CardQuery_Request)

#define KX_CardQuery_Reply_FIELDS(F)         \
  F(String, m_Error)                         \
  F(std::vector<String>, m_vecType)          \
  F(std::vector<String>, m_vecCardNum)       \
  F(std::vector<String>, m_vecActivation)    \
  F(std::vector<String>, m_vecActiveUserID)  \
  F(std::vector<String>, m_vecActiveTime)    \
  F(std::vector<String>, m_vecBatchName)     \
  F(std::vector<String>, m_vecSeqId)         \
  F(std::vector<String>, m_vecOperator)      \
  F(std::vector<String>, m_vecOperatTime)
KX_RECORD(KX_CardQuery_Reply)

// ---- Type 32: phone binding log --------------------------------------------
#define KX_BindPhoneInfo_Request_FIELDS(F) \
  F(int32_t, m_iBindType)                  \
  F(String, m_strPhone)                    \
  F(String, m_strUserId)                   \
  F(String, m_strStartDate)                \
  F(String, m_strEndDate)
KX_RECORD(KX_BindPhoneInfo_Request)

#define KX_BindPhoneInfo_Reply_FIELDS(F)      \
  F(String, m_Error)                          \
  F(std::vector<String>, m_vecEventTime)      \
  F(std::vector<String>, m_vecUserId)         \
  F(std::vector<String>, m_vecChannel)        \
  F(std::vector<String>, m_vecPhone)          \
  F(std::vector<String>, m_vecEventDescribe)
KX_RECORD(KX_BindPhoneInfo_Reply)

// ---- Type 33: card batches (no request record) -----------------------------
#define KX_GetBaseInfo_Reply_FIELDS(F) \
  F(String, m_Error)                   \
  F(std::vector<String>, m_vecBatchName)
KX_RECORD(KX_GetBaseInfo_Reply)

// ---- Type 34: server monitor -----------------------------------------------
KX_EMPTY_RECORD(KX_ServerSystemInfo_Request)

// One row of the server monitor table.
#define cSystemInfo_FIELDS(F)  \
  F(String, m_strServerName)   \
  F(String, m_strServerNameCn) \
  F(String, m_strSystemInfo)   \
  F(String, m_strCreateTime)
KX_RECORD(cSystemInfo)

#define KX_ServerSystemInfo_Reply_FIELDS(F) \
  F(String, m_Error)                        \
  F(std::vector<cSystemInfo>, m_vecSystemInfo)
KX_RECORD(KX_ServerSystemInfo_Reply)

// ---- Type 35: active accounts ----------------------------------------------
#define KX_ActivateAccount_Request_FIELDS(F) \
  F(String, m_strQueryDate)                  \
  F(String, m_strChannel)                    \
  F(String, m_strReserved)
KX_RECORD(KX_ActivateAccount_Request)

#define KX_ActivateAccount_Reply_FIELDS(F) \
  F(String, m_Error)                       \
  F(String, m_strDate)                     \
  F(int32_t, m_iActiveUser)                \
  F(int32_t, m_iActiveGuest)
KX_RECORD(KX_ActivateAccount_Reply)

// ---- Type 100: cancel (this server's own, no other peer sends it) ----------
// m_iStopped: the requests of the connection it stopped (running or waiting).
#define KX_Cancel_Reply_FIELDS(F) \
  F(String, m_Error)              \
  F(int32_t, m_iStopped)
KX_RECORD(KX_Cancel_Reply)
