// The request dispatcher: turns one received request envelope into a call
// of the operation that answers it and queues the typed reply for the
// connection that asked. Main system thread only.
#pragma once

#include "framework/cmd_envelope.h"
#include "framework/zelk_unknown.h"

class CCommandSocket;

void DispatchRequest(const zelk::SharedPtr<CCmdKorvexRequest>& request, const zelk::Handle_T<CCommandSocket>& connection);
