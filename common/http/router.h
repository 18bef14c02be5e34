#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/http/param.h"
#include "common/http/path_template.h"
#include "common/http/request.h"
#include "common/http/response.h"
#include "common/http/static_mount.h"

namespace irvo {

class WebSocketConnection;

using Handler = std::function<Response(Request& request)>;
using WebSocketHandler = std::function<void(WebSocketConnection& socket)>;

struct Route {
    std::string method;  // GET (which also answers HEAD), POST, PUT, PATCH, DELETE
    PathTemplate path;
    std::vector<Param> params;
    Handler handler;
    int status = 200;  // the success status of a handler's plain result
};

// A WebSocket route's handler gets the socket alone: a value in its path matches any segment but
// reaches no handler.
struct WebSocketRoute {
    PathTemplate path;
    WebSocketHandler handler;
};

// What a request path and method lead to. At most one of route, socket and mount is set; with
// none set, a non-empty `allowed` means the path exists under other methods (405), else 404.
// `allowed` then names every method the path answers, in registration order.
struct RouteMatch {
    const Route* route = nullptr;
    const WebSocketRoute* socket = nullptr;
    const Mount* mount = nullptr;
    PathValues path_values;      // route, socket
    std::string mount_relative;  // mount
    std::vector<std::string> allowed;
};

// Routes, WebSocket routes and mounts, matched in the order they were added: the first route
// whose path and method fit, or the first mount whose prefix holds the path, wins.
class Router {
public:
    void add(Route route);
    void add(WebSocketRoute route);
    void add(Mount mount);

    RouteMatch match(std::string_view method, std::string_view path) const;
    RouteMatch match_websocket(std::string_view path) const;

    // A test hook: what each entry answers, in the order added: a route's method and path
    // template, or "WebSocket" with the socket's path, or "mount" with the mount's prefix. The
    // server never reads it; the test that holds the guide's route table to the application does.
    struct Listed {
        std::string method;
        std::string path;
    };
    std::vector<Listed> listing_for_tests() const;

private:
    std::vector<std::variant<Route, WebSocketRoute, Mount>> entries_;
};

}  // namespace irvo
