// A small HTTP server on the system's own HTTP code, for tests that need the server in a process
// of its own: under a descriptor limit, say. It listens on a free loopback port, prints
// "listening on <port>" and serves until it is ended. Set by the environment:
//   HTTP_TEST_SERVER_OPEN_FILES       the process's open-file limit (soft and hard)
//   HTTP_TEST_SERVER_REQUEST_TIMEOUT  seconds a connection may wait for its request
// Routes:
//   GET /ping        "pong"
//   GET /hog?ms=N    a thread of its own takes every free descriptor, and each one that comes
//                    free, for N milliseconds, then gives them all back; answers "hogging" at once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http.h"

namespace {

using Clock = std::chrono::steady_clock;

void hog_descriptors(std::chrono::milliseconds how_long) {
    std::vector<int> taken;
    const Clock::time_point end = Clock::now() + how_long;
    while (Clock::now() < end) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            taken.push_back(fd);
        } else {
            sched_yield();
        }
    }
    for (const int fd : taken) {
        ::close(fd);
    }
}

}  // namespace

int main() {
    if (const char* limit = std::getenv("HTTP_TEST_SERVER_OPEN_FILES")) {
        const rlim_t files = std::strtoul(limit, nullptr, 10);
        const rlimit wanted{files, files};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
            std::perror("setrlimit");
            return 2;
        }
    }
    irvo::ServerOptions options;
    if (const char* seconds = std::getenv("HTTP_TEST_SERVER_REQUEST_TIMEOUT")) {
        options.request_timeout = std::chrono::seconds(std::atoi(seconds));
        options.keep_alive = options.request_timeout;
    }

    irvo::Application app;
    app.add_route("GET", "/ping", {}, [](irvo::Request&) { return irvo::Response::text("pong"); });
    app.add_route("GET", "/hog", {irvo::query_param("ms", irvo::ParamType::integer, 1000)}, [](irvo::Request& request) {
        const std::chrono::milliseconds how_long(request.int_param("ms"));
        std::thread([how_long] {
            try {
                hog_descriptors(how_long);
            } catch (...) {
                std::fputs("hog failed\n", stderr);
            }
        }).detach();
        return irvo::Response::text("hogging").with_header("Connection", "close");
    });

    irvo::HttpServer server(app, "127.0.0.1", 0, options);
    server.start();
    std::printf("listening on %d\n", server.port());
    std::fflush(stdout);
    for (;;) {
        ::pause();
    }
}
