/*
 * Keeps routes, WebSocket routes and mounts in one list and resolves a request by walking it from
 * the front. `match` passes over WebSocket entries and `match_websocket` passes over the rest, so
 * neither kind hides the other. A match points into that list, and adding an entry can move the
 * list's storage, so entries must be in place before a match is held.
 */
#include "common/http/router.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace irvo {
namespace {

bool method_fits(const std::string& route_method, std::string_view method) {
    return route_method == method || (route_method == "GET" && method == "HEAD");
}

}  // namespace

// A parameter read from the path must be named in the route's template, so a mismatch throws as
// the route is added, before the list changes.
void Router::add(Route route) {
    for (const Param& param : route.params) {
        if (param.source != Param::Source::path) {
            continue;
        }
        const auto& names = route.path.names();
        if (std::find(names.begin(), names.end(), param.name) == names.end()) {
            throw std::invalid_argument("Route " + route.path.pattern() + " has no path parameter '" + param.name +
                                        "'");
        }
    }
    entries_.emplace_back(std::move(route));
}

void Router::add(WebSocketRoute route) {
    entries_.emplace_back(std::move(route));
}

void Router::add(Mount mount) {
    entries_.emplace_back(std::move(mount));
}

// Methods that do not fit gather in `found`, while a hit returns a fresh `full` whose `allowed` is
// empty. With GET and POST routes on one path, DELETE ends with GET, HEAD, POST.
RouteMatch Router::match(std::string_view method, std::string_view path) const {
    RouteMatch found;
    // GET routes answer HEAD too.
    const auto allow = [&found](const std::string& route_method) {
        for (const char* name : {route_method.c_str(), route_method == "GET" ? "HEAD" : nullptr}) {
            if (name != nullptr && std::find(found.allowed.begin(), found.allowed.end(), name) == found.allowed.end()) {
                found.allowed.emplace_back(name);
            }
        }
    };
    for (const auto& entry : entries_) {
        if (const auto* route = std::get_if<Route>(&entry)) {
            auto values = route->path.match(path);
            if (!values) {
                continue;
            }
            if (method_fits(route->method, method)) {
                RouteMatch full;
                full.route = route;
                full.path_values = std::move(*values);
                return full;
            }
            allow(route->method);
        } else if (const auto* mount = std::get_if<Mount>(&entry)) {
            if (auto relative = mount->relative_path(path)) {
                // A mount takes every path under its prefix and serves it to GET and HEAD only.
                if (!method_fits("GET", method)) {
                    // The walk ends here, so later entries cannot answer this path; methods noted
                    // from earlier routes stay in the list.
                    allow("GET");
                    return found;
                }
                RouteMatch full;
                full.mount = mount;
                full.mount_relative = std::move(*relative);
                return full;
            }
        }
    }
    return found;
}

RouteMatch Router::match_websocket(std::string_view path) const {
    for (const auto& entry : entries_) {
        if (const auto* route = std::get_if<WebSocketRoute>(&entry)) {
            if (auto values = route->path.match(path)) {
                RouteMatch full;
                full.socket = route;
                full.path_values = std::move(*values);
                return full;
            }
        }
    }
    return {};
}

}  // namespace irvo
