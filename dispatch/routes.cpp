// The served types, one line each: the type and the call of its operation.
// What a type carries and its start line are in the catalogue; reading,
// answering and the session rules are the dispatcher's.
#include <map>

#include "datafiles/query_condition.h"
#include "datafiles/version_check.h"
#include "db/korvex_query_from_db.h"
#include "db/official_db.h"
#include "dispatch/route.h"

namespace kx::dispatch {

using zelk::String;

RouteHandler routeOf(int32_t type) {
  static const std::map<int32_t, RouteHandler> table = {
      {1, [](Context& c) { serve<1>(c, [&](auto& req, auto&, String&) { c.session.m_iProductType = req.m_iProductType; }); }},
      {2, [](Context& c) { serve<2, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_Payment_Pay(c.query, req, rep, err); }); }},
      {3, [](Context& c) { serve<3, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_Payment_Consumption(c.query, req, rep, err); }); }},
      {5, [](Context& c) { serve<5, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_GiftCard(c.query, req, rep, err); }); }},
      {12, [](Context& c) { serve<12>(c, [](auto&, auto& rep, String&) { ReadQueryCondition(rep); }); }},
      {13, [](Context& c) {
         serve<13>(c, [&](auto& req, auto& rep, String& err) {
           c.office.CheckLoginMessage(req, rep, err);
           c.session.m_bLoggedIn = rep.m_bSuccess;
         });
       }},
      {14, [](Context& c) { serve<14>(c, [](auto& req, auto& rep, String&) { CheckVersion(req, rep); }); }},
      {15, [](Context& c) { serve<15>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_OverviewPayPel4Pel5(c.query, req, rep, err); }); }},
      {16, [](Context& c) { serve<16>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_Pay(c.query, req, rep, err); }); }},
      {17, [](Context& c) { serve<17>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_MatchCoin(c.query, req, rep, err); }); }},
      {18, [](Context& c) { serve<18>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_CumulateScore(c.query, req, rep, err); }); }},
      {19, [](Context& c) { serve<19>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_Group(c.query, req, rep, err); }); }},
      {20, [](Context& c) { serve<20>(c, [&](auto&, auto& rep, String& err) { c.stats.Read_MOVRA_Overview(c.query, rep, err); }); }},
      {21, [](Context& c) { serve<21>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_Enter(c.query, req, rep, err); }); }},
      {22, [](Context& c) { serve<22>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_Statistical(c.query, req, rep, err); }); }},
      {23, [](Context& c) { serve<23>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_ServerStress(c.query, req, rep, err); }); }},
      {24, [](Context& c) { serve<24>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_MOVRA_UserLoss(c.query, req, rep, err); }); }},
      {26, [](Context& c) { serve<26>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_LingYuanGou(c.query, req, rep, err); }); }},
      {27, [](Context& c) {
         serve<27>(c, [&](auto& req, auto& rep, String& err) {
           c.stats.Read_OverviewPayPreference(c.query, req, rep, err);
           zelk::Log::message(L"reply.m_Error = %s", err);
         });
       }},
      {29, [](Context& c) { serve<29>(c, [](auto&, auto& rep, String&) { SelectChannel(rep); }); }},
      {30, [](Context& c) { serve<30>(c, [](auto& req, auto&, String& err) { HandleSelectChannel(req, err); }); }},
      {31, [](Context& c) { serve<31>(c, [&](auto& req, auto& rep, String& err) { c.office.CardQuery(req, rep, err); }); }},
      {33, [](Context& c) { serve<33>(c, [&](auto&, auto& rep, String&) { c.office.GetBaseInfo(rep); }); }},
  };
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace kx::dispatch
