/*
 * Throws ClientDisconnected once the turn's output reports the client gone, and otherwise returns
 * without effect. The text in `where` completes the log phrase after "Client left".
 */
#include "backend/turn/code_pack_rounds.h"
#include "common/log.h"

namespace irvo::turn {

void end_if_client_left(TurnState& turn, std::string_view where) {
    if (!turn.out.client_gone()) return;
    log_line("[CODE PACK] Client left " + std::string(where) + ", ending the turn");
    throw ClientDisconnected();
}

}  // namespace irvo::turn
