/*
 * Holds the listening port in one atomic that threads may read and set without a lock; negative
 * means none.
 */
#include <atomic>

#include "common/http/server.h"

namespace irvo {
namespace {

std::atomic<int> served_port_value{-1};  // -1: not serving yet

}  // namespace

std::optional<int> served_port() {
    const int port = served_port_value.load();
    return port < 0 ? std::nullopt : std::optional<int>(port);
}

void set_served_port(int port) {
    served_port_value.store(port);
}

}  // namespace irvo
