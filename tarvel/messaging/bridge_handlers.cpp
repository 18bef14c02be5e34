/*
 * Fills the relay's handler table by position, so the order here must follow the order of
 * RelayHandlers' fields.
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {

RelayHandlers bridge_handlers() {
    return RelayHandlers{_handle_telegram_message, _handle_slack_message, _handle_incoming_email,
                         deliver_owner_notices};
}

}  // namespace irvo::messaging
