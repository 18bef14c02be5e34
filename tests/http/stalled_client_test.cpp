#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "tests/support/temp_folder.h"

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

// A folder served under "/files" holding "big.bin", a file of `size` zero bytes that takes no room
// on disk (sparse).
struct ServedFile {
    explicit ServedFile(std::uint64_t size) {
        const UniqueFd file(::open((folder.path() / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!file || ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
            throw std::runtime_error("cannot make the served file");
        }
        app.add_mount("/files", folder.path(), "files");
        app.add_route("GET", "/ping", {}, [](Request&) { return Response::text("pong"); });
    }
    irvo::test::TempFolder folder;
    Application app;
};

// Reads what the socket holds now, without waiting and at most `most` bytes, onto `into`; false
// once the connection has ended (closed or reset).
bool read_waiting(const UniqueFd& socket, std::string& into, std::size_t most = SIZE_MAX) {
    char buffer[65536];
    for (std::size_t taken = 0; taken < most;) {
        const ssize_t got = ::recv(socket.get(), buffer, std::min(sizeof buffer, most - taken), MSG_DONTWAIT);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// The body bytes after the head of a raw answer.
std::size_t body_bytes(const std::string& answer) {
    const std::size_t head_end = answer.find("\r\n\r\n");
    return head_end == std::string::npos ? 0 : answer.size() - head_end - 4;
}

TEST(StalledClients, ClientsThatNeverReadALargeFileHoldNoWorker) {
    ServedFile served_file(16ULL << 20);
    ServerOptions options;
    options.threads = 4;
    // Far longer than the test may wait: a worker held by a never-reader would stay held.
    options.send_timeout = 600s;
    Served served(served_file.app, options);

    constexpr int NEVER_READERS = 128;
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < NEVER_READERS; ++i) {
        stalled.push_back(never_reading_client(served.port(), "/files/big.bin"));
    }
    // Every never-reader has been answered (its head is there), so each has had its worker.
    for (const UniqueFd& socket : stalled) {
        ASSERT_TRUE(irvo::test::readable(socket, 30s));
    }
    for (int i = 0; i < 3; ++i) {
        const Reply reply = served.call("GET", "/ping");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "pong");
    }
    // A whole file for a client that reads, beside them.
    const Reply file = served.call("GET", "/files/big.bin");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body.size(), 16ULL << 20);
}

TEST(StalledClients, AClientThatReadsSlowlyButSteadilyGetsTheWholeFile) {
    // Larger than what the system buffers on the way: the server's writes wait on the reader.
    constexpr std::uint64_t SIZE = 16ULL << 20;
    ServedFile served_file(SIZE);
    ServerOptions options;
    options.send_timeout = 3s;  // each pause of the reader is far shorter, even on a busy machine; the whole read longer
    Served served(served_file.app, options);

    const UniqueFd reader = never_reading_client(served.port(), "/files/big.bin");
    std::string answer;
    const Clock::time_point began = Clock::now();
    bool open = true;
    while (open && body_bytes(answer) < SIZE && Clock::now() - began < 120s) {
        std::this_thread::sleep_for(40ms);
        open = read_waiting(reader, answer, 128 * 1024);  // about 3 MiB a second
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    EXPECT_EQ(body_bytes(answer), SIZE);
    EXPECT_TRUE(open) << "the connection ended after " << answer.size() << " bytes";
    EXPECT_GT(Clock::now() - began, options.send_timeout) << "the read was not slow enough to show anything";
    // The connection is kept for the next request.
    const std::string again = "GET /ping HTTP/1.1\r\nHost: " + served.host() + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(reader.get(), again.data(), again.size(), MSG_NOSIGNAL), static_cast<ssize_t>(again.size()));
    const std::string next = irvo::test::read_until_closed(reader);
    EXPECT_NE(next.find("pong"), std::string::npos) << next.substr(0, 200);
}

TEST(StalledClients, AClientThatStopsReadingIsCutOffAfterTheSendTimeOut) {
    constexpr std::uint64_t SIZE = 16ULL << 20;
    ServedFile served_file(SIZE);
    ServerOptions options;
    options.send_timeout = 1s;
    Served served(served_file.app, options);

    const UniqueFd stalled = never_reading_client(served.port(), "/files/big.bin");
    ASSERT_TRUE(irvo::test::readable(stalled, 30s));
    std::this_thread::sleep_for(4s);
    // What was sent before the cut may still be there to read; then the connection has ended.
    std::string answer;
    bool open = true;
    const Clock::time_point began = Clock::now();
    while (open && Clock::now() - began < 30s) {
        open = read_waiting(stalled, answer);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(open) << "the connection still stands after " << answer.size() << " bytes";
    EXPECT_LT(body_bytes(answer), SIZE);
}

}  // namespace
}  // namespace irvo::http_test
