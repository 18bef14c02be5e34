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
            whole = whole || sender.whole_sends();
            const auto due =
                static_cast<std::size_t>(std::chrono::duration<double>(Clock::now() - began).count() * 4000);
            if (due > read.size()) irvo::test::read_waiting(pair.client, read, due - read.size());
        });
    EXPECT_FALSE(whole) << "the slow reader was taken for a fast one";
    EXPECT_LE(received_segment_estimate(pair.client), 2 * StreamSender::kSlowReaderPiece)
        << "a segment larger than a piece reached the slow reader";
}

// A client that takes everything as it comes gets whole sends again.
TEST(StreamSender, AReaderThatKeepsUpGetsWholeSends) {
    const Loopback pair = loopback();
    StreamSender sender(pair.server.get());
    std::string read;
    // Far beyond what the sender needs to see at its pace: 640 KiB/s for half a second.
    constexpr std::uint64_t MOST = 1ULL << 30;
    stream(
        sender, pair, [&] { return !sender.whole_sends() && sender.handed() < MOST; },
        [&] {
            irvo::test::read_waiting(pair.client, read);
            read.clear();
        });
    EXPECT_TRUE(sender.whole_sends()) << "still in pieces after " << sender.handed() << " bytes";
}

}  // namespace
}  // namespace irvo::http_test
