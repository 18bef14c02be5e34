#pragma once

// An HTTP server of our own in a child process, so that a benchmark can measure its memory and
// CPU apart from the client's: the routes `add_routes` sets, on a free loopback port.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <utility>

#include "common/http/http.h"

namespace irvo::bench {

// Starts the child; answers its pid and port. The child serves until it is killed.
inline std::pair<pid_t, int> serve_in_child(const std::function<void(Application&)>& add_routes,
                                            const ServerOptions& options = {}) {
    int ends[2];
    if (::pipe(ends) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        Application app;
        add_routes(app);
        HttpServer server(app, "127.0.0.1", 0, options);
        server.start();
        const int port = server.port();
        if (::write(ends[1], &port, sizeof port) != sizeof port) {
            std::_Exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(ends[1]);
    int port = 0;
    if (::read(ends[0], &port, sizeof port) != sizeof port) {
        std::cerr << "the server did not start\n";
        std::exit(1);
    }
    ::close(ends[0]);
    return {pid, port};
}

}  // namespace irvo::bench
