#include "common/http/http_error.h"
#include "tarvel/chat/chat_internal.h"

namespace irvo::chat {

ChatTurnGate::ChatTurnGate(int capacity, std::chrono::seconds retry_after)
    : capacity_(capacity), retry_after_(retry_after) {}

ChatTurnGate::Place ChatTurnGate::enter() {
    int running = running_.load();
    do {
        if (running >= capacity_) {
            throw service_unavailable("Too many chat turns at once: at most " + std::to_string(capacity_) +
                                          " run at a time. Try again in " + std::to_string(retry_after_.count()) +
                                          " s.",
                                      retry_after_);
        }
    } while (!running_.compare_exchange_weak(running, running + 1));
    // The place goes back when the last copy of it does: the handler's, or the stream's.
    return Place(static_cast<const void*>(this), [this](const void*) { --running_; });
}

}  // namespace irvo::chat
