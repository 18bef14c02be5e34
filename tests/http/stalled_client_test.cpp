#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/http/http_fixture.h"
#include "tests/http/raw_clients.h"
#include "tests/support/eventually.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client that asks for `path` and never reads: its receive buffer is kept small, so the
// server's writes soon wait on it.
UniqueFd never_reading_client(int port, const std::string& path) {
    UniqueFd socket = irvo::test::connect_to(port, 4096);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("send failed");
    }
    return socket;
}

TEST(StalledClients, AClientThatNeverReadsHoldsAWorkerNoLongerThanTheSendTimeOut) {
    std::mutex mutex;
    std::vector<Clock::time_point> writes_failed;  // guarded by mutex
    std::atomic<int> floods_started{0};
    std::atomic<Clock::time_point> ping_started{};
    Application app;
    // An answer far larger than any socket buffer, written as long as the client takes it.
    app.add_route("GET", "/flood", {}, [&](Request&) {
        return Response::stream("application/octet-stream", [&](StreamWriter& out) {
            ++floods_started;
            const std::string chunk(64 * 1024, 'x');
            try {
                for (int i = 0; i < 16 * 1024; ++i) out.write(chunk);  // 1 GiB at most
            } catch (...) {
                const std::lock_guard lock(mutex);
                writes_failed.push_back(Clock::now());
                throw;
            }
        });
    });
    app.add_route("GET", "/ping", {}, [&](Request&) {
        ping_started = Clock::now();
        return Response::text("pong");
    });
    ServerOptions options;
    options.threads = 1;  // one worker: every request waits for the never-readers before it
    options.send_timeout = 2s;
    Served served(app, options);

    // Two never-readers take the one worker in turn, and a request waits behind them.
    std::vector<UniqueFd> stalled;
    stalled.push_back(never_reading_client(served.port(), "/flood"));
    ASSERT_TRUE(irvo::test::eventually([&] { return floods_started == 1; }, 30s));
    stalled.push_back(never_reading_client(served.port(), "/flood"));
    // The never-readers stay connected: the request is served all the same.
    const Reply reply = served.call("GET", "/ping");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "pong");

    // The worker came free as soon as a write ran out of time: the connection ended there and
    // then, without waiting out the time-out a second time.
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(writes_failed.empty()) << "no write to a never-reader failed";
    const Clock::time_point started = ping_started.load();
    Clock::time_point last_failure{};
    for (const Clock::time_point failed : writes_failed) {
        if (failed <= started) last_failure = std::max(last_failure, failed);
    }
    ASSERT_NE(last_failure, Clock::time_point{});
    EXPECT_LT(started - last_failure, options.send_timeout)
        << "the worker was held "
        << std::chrono::duration_cast<std::chrono::milliseconds>(started - last_failure).count()
        << " ms after the write to a never-reader had timed out (" << writes_failed.size() << " writes failed, "
        << floods_started << " floods started)";
}

}  // namespace
}  // namespace irvo::http_test
