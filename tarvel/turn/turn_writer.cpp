/*
 * Passes chunks on until a write throws ClientDisconnected, then drops that chunk and all later
 * ones. Other exceptions still reach the caller.
 */
#include "tarvel/turn/turn_writer.h"

#include "common/log.h"

namespace irvo::turn {

void TurnWriter::write(std::string_view chunk) {
    if (stopped_) {
        return;
    }
    try {
        client_.write(chunk);
    } catch (const ClientDisconnected&) {
        stopped_ = true;
        log_line("[CHAT] The client has gone: the turn goes on to its end without sending");
    }
}

}  // namespace irvo::turn
