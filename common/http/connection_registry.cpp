/*
 * Keeps each live connection's socket under a number, so that one call from another thread can
 * shut them all down.
 */
#include "common/http/connection_registry.h"

namespace irvo {

std::optional<std::uint64_t> ConnectionRegistry::enter(const Poco::Net::StreamSocket& socket) {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) {
        return std::nullopt;
    }
    const std::uint64_t id = next_id_++;
    live_.emplace(id, socket);
    return id;
}

void ConnectionRegistry::leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    live_.erase(id);
}

void ConnectionRegistry::stop_all() {
    std::lock_guard lock(mutex_);
    // Set under the lock that enter() takes, so a connection is either in the map for the loop
    // below or refused.
    stopping_.store(true);
    for (auto& [id, socket] : live_) {
        try {
            socket.shutdown();
        } catch (...) {
            // already closed by its peer
        }
    }
}

}  // namespace irvo
