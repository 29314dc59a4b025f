// Operations that a route runs around a query or a data-file edit: those
// that change the session (login, product type) and those that write an
// audit or outcome line beside the operation itself.
#pragma once

#include "dispatch/route.h"

namespace kx::dispatch {

// Type 1: the connection's product type for its later queries.
void SetProductType(Context& ctx, KX_SendProductType& request, zelk::String& error);
// Type 7: the device rows, and "成功插入Mac" when they were inserted.
void InsertMacs(Context& ctx, KX_InsertMac_Request& request, zelk::String& error);
// Type 13: the login, which logs the connection in or out, and its audit line.
void LogIn(Context& ctx, KX_Login_Request& request, KX_Login_Reply& reply, zelk::String& error);
// Type 27: the payment preference, then the reply's error text in the log.
void PayPreference(Context& ctx, KX_OverviewPayPreference_Request& request, KX_OverviewPayPreference_Reply& reply,
                   zelk::String& error);
// Type 100: what the cancel stopped, counted as it arrived (Korvex_NetSystem).
void Cancel(Context& ctx, NoRecord& request, KX_Cancel_Reply& reply, zelk::String& error);
// Type 30: the channel-list edit and its audit line.
void EditChannels(Context& ctx, KX_HandleSelectChannel_Request& request, zelk::String& error);

}  // namespace kx::dispatch
