/*
 * Wraps a turn as a producer that owns its context. run_turn empties the context's message list,
 * so a producer serves one run.
 */
#include "tarvel/turn/uncalled/uncalled.h"

#include <memory>
#include <utility>

namespace irvo::turn {

StreamProducer event_stream(TurnContext context) {
    auto held = std::make_shared<TurnContext>(std::move(context));
    return [held](StreamWriter& out) { run_turn(*held, out); };
}

}  // namespace irvo::turn
