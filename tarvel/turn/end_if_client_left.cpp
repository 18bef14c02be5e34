/*
 * Ends the turn by throwing ClientDisconnected once the client is gone.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

void end_if_client_left(TurnState& turn) {
    if (turn.out.client_gone()) throw ClientDisconnected();
}

}  // namespace irvo::turn
