/*
 * Hands the frame to the relay from ws_relay() and returns send_frame's answer.
 */
#include "tarvel/messaging/uncalled/uncalled.h"

#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {

bool _ws_send_frame(const Json& frame) {
    return ws_relay()->send_frame(frame);
}

}  // namespace irvo::messaging
