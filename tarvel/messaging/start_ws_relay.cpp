/*
 * Holds the process's one relay client, created on start, removed on stop and handed out as a
 * shared link. Shared ownership keeps a client alive for callers that still hold it after a stop.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

// The link of a process whose relay has not started: never connected.
class NoRelay : public RelayLink {
public:
    bool connected() const override { return false; }
    bool send_frame(const Json&) override { return false; }
};

std::mutex relay_mutex;
std::shared_ptr<RelayClient> process_relay;  // guarded by relay_mutex

}  // namespace

void _start_ws_relay() {
    {
        std::lock_guard lock(relay_mutex);
        // A repeated start changes nothing until stop_ws_relay has emptied the pointer.
        if (process_relay) {
            return;
        }
        RelayOptions options;
        options.url = [] { return relay_url(core::settings().CLOUD_BASE_URL); };
        process_relay = std::make_shared<RelayClient>(std::move(options));
        process_relay->start();
    }
    log_line("[WS_CLIENT] Background relay thread started");
}

void stop_ws_relay() {
    std::shared_ptr<RelayClient> relay;
    {
        std::lock_guard lock(relay_mutex);
        // Taken out under the lock but stopped after its release, so ws_relay callers need not
        // wait and get the unconnected link meanwhile.
        relay.swap(process_relay);
    }
    if (relay) {
        relay->stop();
    }
}

std::shared_ptr<RelayLink> ws_relay() {
    static const std::shared_ptr<RelayLink> none = std::make_shared<NoRelay>();
    std::lock_guard lock(relay_mutex);
    if (process_relay) {
        return process_relay;
    }
    return none;
}

}  // namespace irvo::messaging
