/*
 * Sends one piece of answer text as a `message` event.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

void emit_delta(TurnState& turn, const std::string& text) {
    turn.emit("message", Json{{"delta", text}});
}

}  // namespace irvo::turn
