// The served types, one line each: the type and the operation that answers
// it. What a type carries, its session rules and its start line are in the
// catalogue (proto/catalogue.h); reading and answering are route.h's.
#include <map>

#include "datafiles/data_files.h"
#include "dispatch/route.h"
#include "dispatch/session_ops.h"

namespace kx::dispatch {

namespace {
using Q = Korvex_QueryFromDB;
using O = OfficialDB;
using F = Korvex_DataFiles;

const std::map<int32_t, RouteHandler>& routes() {
  static const std::map<int32_t, RouteHandler> table = {
      {1, route<1>(&SetProductType)},
      {2, route<2>(&Q::Read_Payment_Pay)},
      {3, route<3>(&Q::Read_Payment_Consumption)},
      {5, route<5>(&Q::Read_GiftCard)},
      {7, route<7>(&InsertMacs)},
      {10, route<10>(&Q::Read_OnlineQuery_DaysOnline)},
      {11, route<11>(&Q::Read_OnlineQuery_Hours24Online)},
      {12, route<12>(&F::ReadQueryCondition)},
      {13, route<13>(&LogIn)},
      {14, route<14>(&F::CheckVersion)},
      {15, route<15>(&Q::Read_OverviewPayPel4Pel5)},
      {16, route<16>(&Q::Read_MOVRA_Pay)},
      {17, route<17>(&Q::Read_MOVRA_MatchCoin)},
      {18, route<18>(&Q::Read_MOVRA_CumulateScore)},
      {19, route<19>(&Q::Read_MOVRA_Group)},
      {20, route<20>(&Q::Read_MOVRA_Overview)},
      {21, route<21>(&Q::Read_MOVRA_Enter)},
      {22, route<22>(&Q::Read_MOVRA_Statistical)},
      {23, route<23>(&Q::Read_MOVRA_ServerStress)},
      {24, route<24>(&Q::Read_MOVRA_UserLoss)},
      {26, route<26>(&Q::Read_LingYuanGou)},
      {27, route<27>(&PayPreference)},
      {28, route<28>(&Q::Read_NewAddAccount)},
      {29, route<29>(&F::SelectChannel)},
      {30, route<30>(&EditChannels)},
      {31, route<31>(&O::CardQuery)},
      {32, route<32>(&Q::Read_BindPhoneInfo)},
      {33, route<33>(&O::GetBaseInfo)},
      {34, route<34>(&Q::Read_ServerSystemInfo)},
      {35, route<35>(&Q::Read_ActivateAccount)},
      {kCancelType, route<kCancelType>(&Cancel)},
  };
  return table;
}
}  // namespace

const RouteHandler& routeOf(int32_t type) {
  static const RouteHandler none;
  auto it = routes().find(type);
  return it == routes().end() ? none : it->second;
}

}  // namespace kx::dispatch
