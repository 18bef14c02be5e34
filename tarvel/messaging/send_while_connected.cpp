/*
 * Drops the frame silently when the link is already down, but throws when a connected link fails
 * to send.
 */
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging {

void send_while_connected(RelayLink& relay, const Json& frame) {
    if (relay.connected() && !relay.send_frame(frame)) {
        throw RelaySendError("no relay connection");
    }
}

}  // namespace irvo::messaging
