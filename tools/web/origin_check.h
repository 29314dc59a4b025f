// The console's own origin and the check of state-changing requests: the
// JSON content type (which a form of another site cannot send without
// asking first) and an Origin header equal to the console's own.
#pragma once

#include <optional>
#include <string>

#include "tools/web/http_server.h"

namespace kx::web {

// "https://host:port" as browsers see the console: PublicOrigin where set,
// else the scheme of the listener and the request's Host header.
std::string ownOrigin(const HttpRequest& request, bool secure, const std::string& publicOrigin);

// The refusal of a request that is not a GET or HEAD and does not come from
// the console's own page as JSON; none when it may go on.
std::optional<HttpReply> refusedAsForeign(const HttpRequest& request, const RequestInfo& info, bool secure,
                                          const std::string& publicOrigin);

// A JSON answer, and the error answer {"error","code"} the page reads.
HttpReply jsonReply(unsigned status, const std::string& body);
HttpReply errorReply(unsigned status, const std::string& code, const std::string& text);

}  // namespace kx::web
