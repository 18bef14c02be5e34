#pragma once

// The messaging area's functions that the server does not call.
//
// Kept, but never called by the server, nor by any test: the build puts these functions in a
// library of their own that only the tests and the benchmarks link, and no file of the programs
// outside an uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead"
// names the road the server takes for the same job.

#include "common/json/json.h"

namespace irvo::messaging {

// `_get_telegram_chat_id`: the user's own Telegram chat id as the cloud gives it (text or number),
// or "" (no key, another status than 200, any failure). At most about 10 seconds.
// Instead: the owner's chat comes from owner_chat, which keeps the answer.
Json _get_telegram_chat_id();

// `_ws_send_frame`: sends a frame on the process's relay from any thread.
// Instead: senders use ws_relay()'s RelayLink (send_frame, send_or_hold).
bool _ws_send_frame(const Json& frame);

}  // namespace irvo::messaging
