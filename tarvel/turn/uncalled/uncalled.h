#pragma once

// The turn area's functions that the server does not call.
//
// Kept, but never called by the server, nor by any test: the build puts these functions in a
// library of their own that only the tests and the benchmarks link, and no file of the programs
// outside an uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead"
// names the road the server takes for the same job.

#include "tarvel/turn/turn.h"

namespace irvo::turn {

// The turn as the producer of a streamed response body: nothing runs until the body is sent.
// Instead: the chat route runs run_turn in its own stream producer (chat_stream).
StreamProducer event_stream(TurnContext context);

}  // namespace irvo::turn
