#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

std::function<bool()> turn_client_gone(const TurnState&) {
    // No client ends a turn: one that has gone only stops the sending (TurnWriter), so the turn's
    // cloud calls run their course and its answer is stored.
    return {};
}

}  // namespace irvo::turn
