// Everything the console gateway knows about requests and replies: the
// catalogue of request types, the record descriptions and their wire and JSON
// forms, and the client connection. The gateway includes only this header for
// them, so a move of those descriptions is a change here alone.
#pragma once

#include "proto/catalogue.h"
#include "proto/record_codec.h"
#include "tools/client/client_fields.h"
#include "tools/client/record_json.h"
#include "tools/client/korvex_client.h"
