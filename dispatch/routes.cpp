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

namespace {
// A text from the request as one log line holds it: control characters as
// blanks, so a request cannot forge lines.
String auditText(const String& text) {
  String out = text;
  for (wchar_t& ch : out)
    if (ch < 0x20 || ch == 0x7F) ch = L' ';
  return out;
}
}  // namespace

RouteHandler routeOf(int32_t type) {
  static const std::map<int32_t, RouteHandler> table = {
      {1, [](Context& c) { serve<1>(c, [&](auto& req, auto&, String&) { c.session.m_iProductType = req.m_iProductType; }); }},
      {2, [](Context& c) { serve<2, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_Payment_Pay(c.query, req, rep, err); }); }},
      {3, [](Context& c) { serve<3, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_Payment_Consumption(c.query, req, rep, err); }); }},
      {5, [](Context& c) { serve<5, kMinusOneUnanswered>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_GiftCard(c.query, req, rep, err); }); }},
      {7, [](Context& c) { serve<7>(c, [&](auto& req, auto&, String& err) { if (c.stats.InsertMac(c.query, req, err)) zelk::Log::message(L"成功插入Mac"); }); }},
      {10, [](Context& c) { serve<10>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_OnlineQuery_DaysOnline(c.query, req, rep, err); }); }},
      {11, [](Context& c) { serve<11>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_OnlineQuery_Hours24Online(c.query, req, rep, err); }); }},
      {12, [](Context& c) { serve<12>(c, [](auto&, auto& rep, String&) { ReadQueryCondition(rep); }); }},
      {13, [](Context& c) {
         serve<13>(c, [&](auto& req, auto& rep, String& err) {
           c.office.CheckLoginMessage(req, rep, err);
           c.session.m_bLoggedIn = rep.m_bSuccess;
           zelk::serverMetrics().logins.labels({rep.m_bSuccess ? "accepted" : "refused"}).inc();
           if (rep.m_bSuccess) c.session.m_strAccount = req.m_strAccount;
           else c.session.m_strAccount.clear();
           // The audit line: account and peer, never the password.
           zelk::Log::message(L"login of account \"%s\" from %s: %s", auditText(req.m_strAccount), peerOf(c),
                              rep.m_bSuccess ? String(L"accepted") : L"refused (" + err + L")");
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
      {28, [](Context& c) { serve<28>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_NewAddAccount(c.query, req, rep, err); }); }},
      {29, [](Context& c) { serve<29>(c, [](auto&, auto& rep, String&) { SelectChannel(rep); }); }},
      {30, [](Context& c) {
         serve<30>(c, [&](auto& req, auto&, String& err) {
           HandleSelectChannel(req, err);
           zelk::Log::message(L"channel edit %d (\"%s\", old \"%s\") by account \"%s\" from %s: %s", req.m_iHandleType,
                              auditText(req.m_strChannel), auditText(req.m_strOldChannel),
                              auditText(c.session.m_strAccount), peerOf(c), err == L"0" ? String(L"done") : err);
         });
       }},
      {31, [](Context& c) { serve<31>(c, [&](auto& req, auto& rep, String& err) { c.office.CardQuery(req, rep, err); }); }},
      {32, [](Context& c) { serve<32>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_BindPhoneInfo(c.query, req, rep, err); }); }},
      {33, [](Context& c) { serve<33>(c, [&](auto&, auto& rep, String&) { c.office.GetBaseInfo(rep); }); }},
      {34, [](Context& c) { serve<34>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_ServerSystemInfo(c.query, req, rep, err); }); }},
      {35, [](Context& c) { serve<35>(c, [&](auto& req, auto& rep, String& err) { c.stats.Read_ActivateAccount(c.query, req, rep, err); }); }},
  };
  auto it = table.find(type);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace kx::dispatch
