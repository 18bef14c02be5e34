#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/log.h"

namespace irvo::messaging {

void send_bridge_reply(RelayLink& relay, const Json& frame, const std::string& answer, std::string_view log_tag) {
    // An answer goes out once: now, or (held by the relay) as soon as it can within the hold time.
    const Delivery delivery = relay.send_or_hold(frame);
    if (delivery.kind == Delivery::Kind::sent) {
        log_line(std::string(log_tag) + " Reply sent: " + log_preview(answer));
        return;
    }
    log_line(std::string(log_tag) + " Reply send error: " + delivery.failure +
             (delivery.kind == Delivery::Kind::held ? "; held until the relay is back" : "; the reply is lost"));
}

}  // namespace irvo::messaging
