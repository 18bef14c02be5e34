#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "common/http/stream_sender.h"
#include "tests/http/raw_clients.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A loopback connection with the system's default buffers: the server's end non-blocking, as a
// connection's socket is when its answer is streamed, and the client's.
struct Loopback {
    UniqueFd server;
    UniqueFd client;
};

Loopback loopback() {
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback listener");
    }
    Loopback pair;
    pair.client = irvo::test::connect_to(ntohs(address.sin_port));
    pair.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!pair.server) {
        throw std::runtime_error("accept failed");
    }
    return pair;
}

// Hands `sender` as much of an endless answer as its socket takes, for as long as `go_on` says,
// calling `read` between sends. Answers the bytes handed.
template <typename GoOn, typename Read>
std::uint64_t stream(StreamSender& sender, const Loopback& pair, GoOn go_on, Read read) {
    const std::string answer(1 << 20, 'a');
    std::size_t at = 0;
    while (go_on()) {
        pollfd watch{pair.server.get(), POLLOUT, 0};
        ::poll(&watch, 1, 10);
        const ssize_t took = sender.send(std::string_view(answer).substr(at));
        if (took < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw std::runtime_error("the connection failed");
        }
        if (took > 0) {
            at = (at + static_cast<std::size_t>(took)) % answer.size();
        }
        read();
    }
    return sender.handed();
}

// The largest segment the client's system has seen, by its own estimate.
unsigned received_segment_estimate(const UniqueFd& client) {
    tcp_info info{};
    socklen_t length = sizeof info;
    ::getsockopt(client.get(), IPPROTO_TCP, TCP_INFO, &info, &length);
    return info.tcpi_rcv_mss;
}

// A new connection's system takes a whole receive buffer at once, long before its reader reads
// it: that is not a fast reader. Had a whole send gone into that open buffer, the client's system
// would from then on free room only a large segment at a time, and a slow reader would be seen to
// take nothing for long spans.
TEST(StreamSender, AReaderWhoseSystemFillsItsBufferAtOnceIsSentOnlySmallPieces) {
    const Loopback pair = loopback();
    StreamSender sender(pair.server.get());
    std::string read;
    bool whole = false;
    const Clock::time_point began = Clock::now();
    // A reader at 4 kB/s, for a few of the sender's looks at it.
    stream(
        sender, pair, [&] { return Clock::now() - began < 3s; },
        [&] {
            whole = whole || sender.whole_sends_for_tests();
            const auto due =
                static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - began).count() * 4000);
            if (due > read.size()) irvo::test::read_waiting(pair.client, read, due - read.size());
        });
    EXPECT_FALSE(whole) << "the slow reader was taken for a fast one";
    EXPECT_LE(received_segment_estimate(pair.client), 2 * StreamSender::kSlowReaderPiece)
        << "a segment larger than a piece reached the slow reader";
}

int option(const UniqueFd& socket, int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(socket.get(), level, name, &value, &length);
    return value;
}

// The `index`th of a stream's small records (a chat event's size), each unlike the others.
std::string record(std::size_t index) {
    std::string text = "data: {\"delta\":" + std::to_string(index) + "}";
    text.resize(78, '.');
    return text + "\n\n";
}

// Hands `sender` whatever of `held` its socket takes now, as a stream's writer does.
void send_held(StreamSender& sender, std::string& held) {
    while (!held.empty()) {
        const ssize_t took = sender.send(held);
        if (took <= 0) {
            if (took < 0 && errno == EINTR) continue;
            if (took < 0 && errno != EAGAIN && errno != EWOULDBLOCK) throw std::runtime_error("the connection failed");
            return;
        }
        held.erase(0, static_cast<std::size_t>(took));
    }
}

// A stream of small records, each sent as it is made to a client that reads at 4 kB/s: were each a
// segment of its own while the client's window is open, its system would grow its receive buffer
// to megabytes, and then reopen its window only once its reader had freed a sixteenth of that.
TEST(StreamSender, ManySmallRecordsReachASlowReaderInFullPiecesAndItsBufferStaysAsItWas) {
    const Loopback pair = loopback();
    const int buffer_before = option(pair.client, SOL_SOCKET, SO_RCVBUF);
    std::string written;
    std::string read;
    {
        StreamSender sender(pair.server.get());
        std::string held;
        const Clock::time_point began = Clock::now();
        for (std::size_t index = 0; Clock::now() - began < 6s; ++index) {
            // A record every 5 ms (16 kB/s), as a turn's events come from the cloud.
            written += record(index);
            held += record(index);
            send_held(sender, held);
            std::this_thread::sleep_for(5ms);
            const auto due =
                static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - began).count() * 4000);
            if (due > read.size()) irvo::test::read_waiting(pair.client, read, due - read.size());
        }
        EXPECT_FALSE(sender.whole_sends_for_tests());
        EXPECT_LE(received_segment_estimate(pair.client), 2 * StreamSender::kSlowReaderPiece)
            << "a segment larger than a piece reached the slow reader";
        EXPECT_LE(option(pair.client, SOL_SOCKET, SO_RCVBUF), 2 * buffer_before)
            << "the slow reader's system grew its receive buffer from " << buffer_before;
        // The rest, as fast as the client takes it.
        while (!held.empty() || read.size() < written.size() - held.size()) {
            send_held(sender, held);
            pollfd watch{pair.client.get(), POLLIN, 0};
            ::poll(&watch, 1, 10);
            ASSERT_TRUE(irvo::test::read_waiting(pair.client, read));
            if (read.size() >= written.size()) break;
        }
    }
    EXPECT_TRUE(read == written) << "the stream's bytes changed (" << read.size() << " of " << written.size() << ")";
}

// A piece short of full waits for more only briefly: a client whose stream goes quiet (a tool
// runs) still gets every byte written, and once the stream ends its socket delays nothing.
TEST(StreamSender, APartialPieceReachesTheClientWhenTheStreamGoesQuiet) {
    const Loopback pair = loopback();
    std::string written;
    std::string read;
    StreamSender sender(pair.server.get());
    for (std::size_t index = 0; index < 3; ++index) {
        std::string held = record(index);
        written += held;
        send_held(sender, held);
        ASSERT_TRUE(held.empty());
    }
    // Nothing more is written: all of it arrives while the sender stands.
    const Clock::time_point began = Clock::now();
    while (read.size() < written.size() && Clock::now() - began < 5s) {
        pollfd watch{pair.client.get(), POLLIN, 0};
        ::poll(&watch, 1, 10);
        ASSERT_TRUE(irvo::test::read_waiting(pair.client, read));
    }
    EXPECT_EQ(read, written) << "a held piece did not reach the client";
    EXPECT_EQ(option(pair.server, IPPROTO_TCP, TCP_NODELAY), 0) << "pieces are not gathered";
    {
        const StreamSender ended = std::move(sender);  // the rest of an answer goes on through it
        EXPECT_EQ(option(pair.server, IPPROTO_TCP, TCP_NODELAY), 0) << "the handed-on sender ended the stream";
    }
    EXPECT_NE(option(pair.server, IPPROTO_TCP, TCP_NODELAY), 0) << "the ended stream left its socket delaying";
}

// A client that takes everything as it comes gets whole sends again.
TEST(StreamSender, AReaderThatKeepsUpGetsWholeSends) {
    const Loopback pair = loopback();
    StreamSender sender(pair.server.get());
    std::string read;
    // Far beyond what the sender needs to see at its pace: 640 KiB/s for half a second.
    constexpr std::uint64_t MOST = 1ULL << 30;
    stream(
        sender, pair, [&] { return !sender.whole_sends_for_tests() && sender.handed() < MOST; },
        [&] {
            irvo::test::read_waiting(pair.client, read);
            read.clear();
        });
    EXPECT_TRUE(sender.whole_sends_for_tests()) << "still in pieces after " << sender.handed() << " bytes";
}

}  // namespace
}  // namespace irvo::http_test
