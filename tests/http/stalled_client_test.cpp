#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

using irvo::test::chunked_body;
using irvo::test::never_reading_client;
using irvo::test::read_steadily;
using irvo::test::read_waiting;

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

// Makes `path` a file of `size` zero bytes that takes no room on disk (sparse).
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file || ::ftruncate(file.get(), static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("cannot make the served file");
    }
}

// A folder served under "/files" holding "big.bin", a file of `size` zero bytes that takes no room
// on disk (sparse).
struct ServedFile {
    explicit ServedFile(std::uint64_t size) {
        make_sparse_file(folder.path() / "big.bin", size);
        app.add_mount("/files", folder.path(), "files");
        app.add_route("GET", "/ping", {}, [](Request&) { return Response::text("pong"); });
    }
    irvo::test::TempFolder folder;
    Application app;
};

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

// A route "/stream" whose answer is `chunks` chunks of `chunk_bytes` each, counting the producers
// that began, that ended with the whole answer written, and that ended short (their client gone).
struct StreamedRoute {
    StreamedRoute(int chunks, std::size_t chunk_bytes) {
        app.add_route("GET", "/stream", {}, [this, chunks, chunk_bytes](Request&) {
            return Response::stream("text/event-stream", [this, chunks, chunk_bytes](StreamWriter& out) {
                ++began;
                try {
                    for (int i = 0; i < chunks; ++i)
                        out.write(std::string(chunk_bytes, static_cast<char>('a' + i % 26)));
                } catch (const ClientDisconnected&) {
                    ++cut_short;
                    throw;
                }
                ++written;
            });
        });
        app.add_route("GET", "/ping", {}, [](Request&) { return Response::text("pong"); });
    }
    std::string expected(int chunks, std::size_t chunk_bytes) const {
        std::string body;
        for (int i = 0; i < chunks; ++i) body.append(chunk_bytes, static_cast<char>('a' + i % 26));
        return body;
    }
    Application app;
    std::atomic<int> began{0};
    std::atomic<int> written{0};
    std::atomic<int> cut_short{0};
};

TEST(StalledClients, ClientsThatNeverReadAShortStreamLetItRunToItsEnd) {
    // A chat turn's answer, say: less than the system and the server hold for a client that never
    // reads, so the producers run to their end without waiting on the clients, and nothing of
    // their answers is lost.
    constexpr int CHUNKS = 160;
    constexpr std::size_t CHUNK_BYTES = 1024;
    StreamedRoute route(CHUNKS, CHUNK_BYTES);
    ServerOptions options;
    options.threads = 4;
    // Far longer than the test may wait: a producer that waited on its client would stay there.
    options.send_timeout = 600s;
    options.stream_stall_timeout = 600s;
    Served served(route.app, options);

    constexpr int NEVER_READERS = 64;
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < NEVER_READERS; ++i) {
        stalled.push_back(never_reading_client(served.port(), "/stream"));
    }
    ASSERT_TRUE(irvo::test::eventually([&] { return route.written == NEVER_READERS; }, 120s))
        << route.written << " of " << NEVER_READERS << " streams written, " << route.cut_short << " cut short";
    EXPECT_EQ(route.cut_short, 0);
    const Reply reply = served.call("GET", "/ping");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "pong");

    // Nothing was lost: a client that reads at last gets its whole answer, and its connection
    // serves its next request.
    std::string answer;
    const Clock::time_point began = Clock::now();
    while (!answer.ends_with("\r\n0\r\n\r\n") && Clock::now() - began < 60s) {
        ASSERT_TRUE(read_waiting(stalled.front(), answer))
            << "the connection ended after " << answer.size() << " bytes";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    EXPECT_EQ(chunked_body(answer), route.expected(CHUNKS, CHUNK_BYTES));
    const std::string again = "GET /ping HTTP/1.1\r\nHost: " + served.host() + "\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(stalled.front().get(), again.data(), again.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(again.size()));
    const std::string next = irvo::test::read_until_closed(stalled.front());
    EXPECT_NE(next.find("pong"), std::string::npos) << next.substr(0, 200);
}

TEST(StalledClients, ClientsThatNeverReadALongStreamAreCutOffAfterTheStallTimeOut) {
    // Far more than the server holds for a client: each producer waits on its client until the
    // stall time-out, far shorter than the send time-out, treats it as gone.
    StreamedRoute route(16 * 1024, 64 * 1024);  // 1 GiB at most
    ServerOptions options;
    options.threads = 4;
    options.send_timeout = 600s;
    options.stream_stall_timeout = 1s;
    Served served(route.app, options);

    constexpr int NEVER_READERS = 64;  // sixteen times the workers
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < NEVER_READERS; ++i) {
        stalled.push_back(never_reading_client(served.port(), "/stream"));
    }
    // About 16 stall time-outs one after another; a worker held for the send time-out would stay.
    ASSERT_TRUE(irvo::test::eventually([&] { return route.cut_short == NEVER_READERS; }, 180s))
        << route.cut_short << " of " << NEVER_READERS << " streams cut short, " << route.began << " began";
    EXPECT_EQ(route.written, 0);
    const Reply reply = served.call("GET", "/ping");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "pong");
    // Each never-reader's connection has ended, once what was sent before the cut is read.
    for (const UniqueFd& socket : stalled) {
        EXPECT_TRUE(irvo::test::ends_within(socket, 30s)) << "a never-reader's connection still stands";
    }
}

TEST(StalledClients, AClientThatReadsAStreamSlowlyButSteadilyKeepsIt) {
    constexpr int CHUNKS = 256;
    constexpr std::size_t CHUNK_BYTES = 64 * 1024;  // 16 MiB in all, far more than the server holds
    StreamedRoute route(CHUNKS, CHUNK_BYTES);
    ServerOptions options;
    // Each pause of the reader is far shorter, even on a busy machine; the whole read longer.
    options.stream_stall_timeout = 3s;
    Served served(route.app, options);

    const UniqueFd reader = never_reading_client(served.port(), "/stream");
    std::string answer;
    const Clock::time_point began = Clock::now();
    bool open = true;
    while (open && !answer.ends_with("\r\n0\r\n\r\n") && Clock::now() - began < 120s) {
        std::this_thread::sleep_for(40ms);
        open = read_waiting(reader, answer, 128 * 1024);  // about 3 MiB a second
    }
    EXPECT_TRUE(open) << "the connection ended after " << answer.size() << " bytes";
    const std::optional<std::string> body = chunked_body(answer);
    ASSERT_TRUE(body.has_value()) << answer.size() << " bytes came";
    EXPECT_EQ(body->size(), CHUNKS * CHUNK_BYTES);
    EXPECT_EQ(*body, route.expected(CHUNKS, CHUNK_BYTES));
    EXPECT_EQ(route.cut_short, 0);
    EXPECT_GT(Clock::now() - began, options.stream_stall_timeout) << "the read was not slow enough to show anything";
}

TEST(StalledClients, SteadyReadersSlowerThanTheirSocketDrainsKeepTheirAnswers) {
    // A reader that takes 16 KiB every 40 ms (some 400 KB/s) takes bytes all along, yet drains
    // what the server's socket holds on loopback (some MiB) far too slowly for the socket to be
    // reported writable again within the stall limit. Each answer is more than that socket, the
    // client's buffer and a stream's held bytes together, so that its sender waits on the reader:
    // a stream's producer first, then the answer writer with what is left, as it does for a file.
    constexpr int CHUNKS = 80;
    constexpr std::size_t CHUNK_BYTES = 64 * 1024;
    constexpr std::uint64_t FILE_BYTES = CHUNKS * CHUNK_BYTES;  // 5 MiB each
    StreamedRoute route(CHUNKS, CHUNK_BYTES);
    irvo::test::TempFolder folder;
    make_sparse_file(folder.path() / "big.bin", FILE_BYTES);
    route.app.add_mount("/files", folder.path(), "files");
    ServerOptions options;
    // Each pause of the reader is far shorter, even on a busy machine.
    options.stream_stall_timeout = 1s;
    options.send_timeout = 1s;
    Served served(route.app, options);

    const UniqueFd stream_reader = never_reading_client(served.port(), "/stream", 64 * 1024);
    const irvo::test::SteadyRead stream = read_steadily(
        stream_reader, 16 * 1024, 40ms, [](const std::string& answer) { return answer.ends_with("\r\n0\r\n\r\n"); });
    // The whole answer came (an idle connection may close after it, once its keep-alive is over).
    EXPECT_EQ(chunked_body(stream.answer), route.expected(CHUNKS, CHUNK_BYTES))
        << stream.answer.size() << " bytes came";
    EXPECT_EQ(route.cut_short, 0);
    EXPECT_EQ(route.written, 1);

    const UniqueFd file_reader = never_reading_client(served.port(), "/files/big.bin", 64 * 1024);
    const irvo::test::SteadyRead file = read_steadily(
        file_reader, 16 * 1024, 40ms, [](const std::string& answer) { return body_bytes(answer) >= FILE_BYTES; });
    EXPECT_TRUE(file.answer.starts_with("HTTP/1.1 200")) << file.answer.substr(0, 200);
    EXPECT_EQ(body_bytes(file.answer), FILE_BYTES);
}

TEST(StalledClients, SteadySlowReadersWithDefaultBuffersKeepEveryStreamWhileNonReadersAreCut) {
    // Each answer is far more than the system holds for a client (its buffers and the server's),
    // so that the server holds some of it, and watches what the client takes, for as long as the
    // client reads slowly: beyond the most the system's send buffer grows to (4 MiB), the client's
    // buffer and a stream's held bytes. The clients keep the system's default buffers.
    constexpr int CHUNKS = 128;
    constexpr std::size_t CHUNK_BYTES = 64 * 1024;  // 8 MiB
    StreamedRoute route(CHUNKS, CHUNK_BYTES);
    // A body made piece by piece as its client takes it, as a conversation's message list is.
    route.app.add_route("GET", "/paced", {}, [](Request&) {
        auto made = std::make_shared<int>(0);
        return Response::paced_stream("application/json", [made](const PieceReady&) -> std::optional<std::string> {
            if (*made == CHUNKS) return std::nullopt;
            const int i = (*made)++;
            return std::string(CHUNK_BYTES, static_cast<char>('a' + i % 26));
        });
    });
    const std::string expected = route.expected(CHUNKS, CHUNK_BYTES);
    Served served(route.app);  // the default stall limit of streams
    // Read slowly for longer than the stall limit (the server holds bytes all along), then fast:
    // the clients that take nothing are cut at the limit, long before the fast reads.
    const auto SLOW_FOR = ServerOptions{}.stream_stall_timeout + 25s;

    struct Case {
        std::string path;
        std::string version;
        double bytes_per_second;
        bool keeps_answer;
    };
    std::vector<Case> cases;
    for (const char* path : {"/stream", "/paced"}) {
        for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
            for (const double rate : {2000.0, 4000.0, 16000.0}) cases.push_back({path, version, rate, true});
        }
        // One that takes nothing, and one that takes a byte in ten seconds: both are cut.
        cases.push_back({path, "HTTP/1.1", 0.0, false});
        cases.push_back({path, "HTTP/1.1", 0.1, false});
    }
    std::vector<std::string> bodies(cases.size());
    std::vector<std::string> heads(cases.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        readers.emplace_back([&, i] {
            const Case& c = cases[i];
            const UniqueFd socket = irvo::test::connect_to(served.port());
            const std::string request = "GET " + c.path + " " + c.version + "\r\nHost: " + served.host() + "\r\n\r\n";
            if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
                return;
            }
            const bool chunked = c.version == "HTTP/1.1";
            const irvo::test::SteadyRead read =
                irvo::test::read_at_rate(socket, c.bytes_per_second, SLOW_FOR, [&](const std::string& answer) {
                    if (chunked) return answer.ends_with("\r\n0\r\n\r\n");
                    const std::size_t head_end = answer.find("\r\n\r\n");
                    return head_end != std::string::npos && answer.size() - head_end - 4 >= expected.size();
                });
            const std::size_t head_end = read.answer.find("\r\n\r\n");
            heads[i] = read.answer.substr(0, std::min(head_end, read.answer.size()));
            if (chunked) {
                bodies[i] = chunked_body(read.answer).value_or("(" + std::to_string(read.answer.size()) + " bytes)");
            } else if (head_end != std::string::npos) {
                bodies[i] = read.answer.substr(head_end + 4);
            }
        });
    }
    for (std::thread& reader : readers) reader.join();

    int kept = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string what = c.path + " " + c.version + " at " + std::to_string(c.bytes_per_second) + " B/s";
        if (c.keeps_answer) {
            ++kept;
            EXPECT_TRUE(heads[i].starts_with(c.version + " 200")) << what << ": " << heads[i];
            EXPECT_EQ(bodies[i].size(), expected.size()) << what << ": cut short";
            EXPECT_TRUE(bodies[i] == expected) << what << ": the body differs";
        } else {
            EXPECT_LT(bodies[i].size(), expected.size()) << what << ": a client that takes nothing was not cut";
        }
    }
    // The stream's producers: those of the readers wrote everything, those of the others were cut.
    EXPECT_EQ(route.written, kept / 2);
    EXPECT_EQ(route.cut_short, 2);
}

TEST(StalledClients, HalfClosedAndHttp10ClientsGetTheWholeStream) {
    constexpr int CHUNKS = 8;
    constexpr std::size_t CHUNK_BYTES = 16 * 1024;
    StreamedRoute route(CHUNKS, CHUNK_BYTES);
    std::atomic<int> seen_gone{0};
    // A producer that looks at its client between chunks, as a turn does while it waits.
    route.app.add_route("GET", "/watching", {}, [&](Request& request) {
        return Response::stream("text/plain", [&](StreamWriter& out) {
            for (int i = 0; i < CHUNKS; ++i) {
                if (out.client_gone() || request.client_gone()) ++seen_gone;
                out.write(std::string(CHUNK_BYTES, static_cast<char>('a' + i % 26)));
            }
        });
    });
    Served served(route.app);
    const std::string expected = route.expected(CHUNKS, CHUNK_BYTES);

    struct Case {
        std::string request_line;
        std::string headers;
        bool half_close;
    };
    const std::vector<Case> cases = {
        {"GET /stream HTTP/1.1", "", true},
        {"GET /watching HTTP/1.1", "", true},
        {"GET /stream HTTP/1.0", "", false},
        {"GET /watching HTTP/1.0", "", true},
        // Kept alive or not, a body without chunks ends only with the connection.
        {"GET /stream HTTP/1.0", "Connection: keep-alive\r\n", false},
    };
    for (const Case& c : cases) {
        const std::string what = c.request_line + (c.half_close ? ", half-closed" : "");
        const std::string answer = irvo::test::exchange_until_closed(
            served.port(), c.request_line + "\r\nHost: " + served.host() + "\r\n" + c.headers + "\r\n", c.half_close);
        const std::size_t head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << what << ": " << answer.substr(0, 200);
        const std::string head = answer.substr(0, head_end);
        if (c.request_line.ends_with("1.0")) {
            EXPECT_TRUE(head.starts_with("HTTP/1.0 200")) << what << ": " << head;
            EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << what << ": " << head;
            EXPECT_EQ(head.find("keep-alive"), std::string::npos) << what << ": " << head;
            EXPECT_EQ(answer.substr(head_end + 4), expected) << what;
        } else {
            EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << what << ": " << head;
            EXPECT_EQ(chunked_body(answer), expected) << what;
        }
    }
    EXPECT_EQ(route.cut_short, 0);
    EXPECT_EQ(seen_gone, 0) << "a client that only closed its sending side was taken for gone";

    // HEAD runs no producer, in either version.
    const int began = route.began;
    for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
        const std::string answer = irvo::test::exchange_until_closed(
            served.port(),
            std::string("HEAD /stream ") + version + "\r\nHost: " + served.host() + "\r\nConnection: close\r\n\r\n",
            false);
        EXPECT_TRUE(answer.starts_with(std::string(version) + " 200")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
    }
    EXPECT_EQ(route.began, began);
}

}  // namespace
}  // namespace irvo::http_test
