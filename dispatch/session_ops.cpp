#include "dispatch/session_ops.h"

#include "datafiles/data_files.h"
#include "framework/server_metrics.h"
#include "net/korvex_client_socket.h"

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

// The login guard of the connection's listening socket, and the address it
// counts the connection's logins by; null without one.
Korvex_LoginGuard* loginGuardOf(const Context& ctx, std::string& address) {
  auto* client = dynamic_cast<Korvex_ClientSocket*>(ctx.connection.get());
  if (!client || !client->m_pLoginGuard) return nullptr;
  address = Korvex_LoginGuard::addressOf(zelk::toUtf8(client->getPeerName()));
  return client->m_pLoginGuard.get();
}
}  // namespace

void SetProductType(Context& ctx, KX_SendProductType& request, String&) {
  ctx.session.m_iProductType = request.m_iProductType;
}

void Cancel(Context& ctx, NoRecord&, KX_Cancel_Reply& reply, String&) {
  auto* client = dynamic_cast<Korvex_ClientSocket*>(ctx.connection.get());
  reply.m_iStopped = client ? client->m_iStopped.exchange(0) : 0;
}

void InsertMacs(Context& ctx, KX_InsertMac_Request& request, String& error) {
  if (ctx.stats.InsertMac(ctx.query, request, error)) zelk::Log::message(L"成功插入Mac");
}

void LogIn(Context& ctx, KX_Login_Request& request, KX_Login_Reply& reply, String& error) {
  std::string address;
  Korvex_LoginGuard* guard = loginGuardOf(ctx, address);
  // An address past the guard's last failure is refused without a look at
  // the password: logins sent behind one that waited are not tried either.
  if (guard && guard->admit(address).close)
    error = L"帐号或密码错误！";
  else
    ctx.office.CheckLoginMessage(request, reply, error);
  zelk::serverMetrics().logins.labels({reply.m_bSuccess ? "accepted" : "refused"}).inc();
  if (guard && guard->loggedIn(address, reply.m_bSuccess))
    zelk::Log::warning(L"logins from %s are throttled: %d failed logins in a row", peerOf(ctx),
                       guard->failures(address));
  ctx.session.m_bLoggedIn = reply.m_bSuccess;
  if (reply.m_bSuccess)
    ctx.session.m_strAccount = request.m_strAccount;
  else
    ctx.session.m_strAccount.clear();
  // The audit line: account and peer, never the password.
  zelk::Log::message(L"login of account \"%s\" from %s: %s", auditText(request.m_strAccount), peerOf(ctx),
                     reply.m_bSuccess ? String(L"accepted") : L"refused (" + error + L")");
}

void PayPreference(Context& ctx, KX_OverviewPayPreference_Request& request, KX_OverviewPayPreference_Reply& reply,
                   String& error) {
  ctx.stats.Read_OverviewPayPreference(ctx.query, request, reply, error);
  zelk::Log::message(L"reply.m_Error = %s", error);
}

void EditChannels(Context& ctx, KX_HandleSelectChannel_Request& request, String& error) {
  ctx.services.files.HandleSelectChannel(request, error);
  zelk::Log::message(L"channel edit %d (\"%s\", old \"%s\") by account \"%s\" from %s: %s", request.m_iHandleType,
                     auditText(request.m_strChannel), auditText(request.m_strOldChannel),
                     auditText(ctx.session.m_strAccount), peerOf(ctx), error == L"0" ? String(L"done") : error);
}

}  // namespace kx::dispatch
