/*
 * Flattens the router's entries into method and path pairs, one for each entry. Mounts fall to the
 * last branch, being the one kind left in the variant after the two checks.
 */
#include "common/http/router.h"

#include <variant>

namespace irvo {

std::vector<Router::Listed> Router::listing_for_tests() const {
    std::vector<Listed> listed;
    listed.reserve(entries_.size());
    for (const auto& entry : entries_) {
        if (const auto* route = std::get_if<Route>(&entry)) {
            listed.push_back({route->method, route->path.pattern()});
        } else if (const auto* socket = std::get_if<WebSocketRoute>(&entry)) {
            listed.push_back({"WebSocket", socket->path.pattern()});
        } else {
            listed.push_back({"mount", std::get<Mount>(entry).prefix});
        }
    }
    return listed;
}

}  // namespace irvo
