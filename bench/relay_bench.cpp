// Relay client speed against the fake cloud on loopback, each figure beside a reference: a plain
// POCO WebSocket client that does the same work on one thread with nothing in between.
//   - reconnect: from the cloud dropping the connection to the next authenticated connection
//     (the relay's one-second back-off wait left out, and once with it);
//   - frames per second: messages pushed by the cloud, each answered at once by the handler;
//   - pong latency: the cloud's pings while a handler is busy in a long turn, and while idle.
//
//   relay_bench

#include <poll.h>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "bench/bench_support.h"
#include "tests/fakes/fake_cloud.h"

namespace {

using namespace std::chrono_literals;
using irvo::Json;
using irvo::bench::median;
using irvo::fakes::FakeCloud;
using SteadyClock = std::chrono::steady_clock;
using Poco::Net::WebSocket;

// Waits of no time at all, so that a reconnect is measured without its back-off.
class NoWaits : public irvo::messaging::Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    bool wait(std::chrono::milliseconds, const irvo::messaging::StopSignal& stop) override { return !stop.requested(); }
};

std::size_t auth_frames(const FakeCloud& cloud) {
    std::size_t count = 0;
    for (const std::string& message : cloud.relay_received()) count += message.starts_with(R"({"type": "auth")");
    return count;
}

const std::string kReply = R"({"type": "telegram_reply", "chat_id": 1, "text": "ok"})";

// The reference: one thread, one POCO WebSocket at a time, answering pings and every message at
// once, and connecting again at once when the connection ends.
class PlainClient {
public:
    explicit PlainClient(const FakeCloud& cloud) : port_(cloud.port()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                try {
                    serve_one_connection();
                } catch (...) {
                    // dropped: connect again
                }
            }
        });
    }

    ~PlainClient() {
        stop_ = true;
        thread_.join();
    }

private:
    void serve_one_connection() {
        Poco::Net::HTTPClientSession session("127.0.0.1", port_);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/local/ws/relay",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        WebSocket socket(session, request, response);
        const std::string auth = R"({"type": "auth", "token": "relay-key"})";
        socket.sendFrame(auth.data(), static_cast<int>(auth.size()));
        while (!stop_) {
            if (!socket.poll(Poco::Timespan(0, 2000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Buffer<char> frame(0);
            int flags = 0;
            if (socket.receiveFrame(frame, flags) == 0 && flags == 0) return;
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            if (opcode == WebSocket::FRAME_OP_PING) {
                socket.sendFrame(
                    frame.begin(), static_cast<int>(frame.size()),
                    static_cast<int>(WebSocket::FRAME_FLAG_FIN) | static_cast<int>(WebSocket::FRAME_OP_PONG));
            } else if (opcode == WebSocket::FRAME_OP_CLOSE) {
                return;
            } else if (opcode == WebSocket::FRAME_OP_TEXT &&
                       std::string(frame.begin(), frame.size()).find("auth_ok") == std::string::npos) {
                socket.sendFrame(kReply.data(), static_cast<int>(kReply.size()));
            }
        }
        socket.close();
    }

    Poco::UInt16 port_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Waits until the first client has authenticated and settled.
void settle(const FakeCloud& cloud) {
    cloud.wait_until([&] { return auth_frames(cloud) == 1; }, 20s);
    std::this_thread::sleep_for(50ms);
}

// Drops the connection `rounds` times; the median time until the next auth frame came.
double reconnect_ms(FakeCloud& cloud, int rounds) {
    settle(cloud);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const std::size_t before = auth_frames(cloud);
        const auto start = SteadyClock::now();
        cloud.relay_drop();
        cloud.wait_until([&] { return auth_frames(cloud) > before; }, 20s);
        times.push_back(irvo::bench::milliseconds_since(start));
        std::this_thread::sleep_for(20ms);
    }
    return median(times);
}

irvo::messaging::RelayOptions options_for(const FakeCloud& cloud, irvo::messaging::Clock& clock) {
    irvo::messaging::RelayOptions options;
    const std::string url = irvo::messaging::relay_url(cloud.base_url());
    options.url = [url] { return url; };
    options.token = [] {
        irvo::messaging::WsTokenLookup lookup;
        lookup.key = "relay-key";
        return lookup;
    };
    options.clock = &clock;
    options.handlers.telegram_message = [](const Json& frame, irvo::messaging::RelayLink& relay) {
        if (frame.value("text", "") == "slow") std::this_thread::sleep_for(3s);
        relay.send_frame(irvo::parse_json(kReply));
    };
    return options;
}

// The relay client started against `cloud`, its lines silenced.
struct RunningRelay {
    RunningRelay(const FakeCloud& cloud, irvo::messaging::Clock& clock) : client(options_for(cloud, clock)) {
        client.start();
    }
    irvo::bench::Quiet quiet;  // the relay's lines
    irvo::messaging::RelayClient client;
};

void reconnect() {
    constexpr int kRounds = 20;
    double relay = 0, relay_with_wait = 0, plain = 0;
    {
        FakeCloud cloud;
        NoWaits clock;
        RunningRelay running(cloud, clock);
        relay = reconnect_ms(cloud, kRounds);
    }
    {
        FakeCloud cloud;
        RunningRelay running(cloud, irvo::messaging::system_clock());
        relay_with_wait = reconnect_ms(cloud, 3);
    }
    {
        FakeCloud cloud;
        PlainClient client(cloud);
        plain = reconnect_ms(cloud, kRounds);
    }
    std::printf(
        "reconnect after a drop (median):  relay %6.2f ms without its back-off wait, %6.0f ms with its 1 s "
        "wait  plain POCO loop %6.2f ms\n",
        relay, relay_with_wait, plain);
}

// Pushes `count` messages and waits until as many answers have come back; frames per second.
double push_and_count(FakeCloud& cloud, int count) {
    const std::size_t before = cloud.relay_received().size();
    const std::string message = R"({"type": "telegram_message", "chat_id": 1, "text": "hi"})";
    const auto start = SteadyClock::now();
    for (int i = 0; i < count; ++i) cloud.relay_push(message);
    cloud.wait_until([&] { return cloud.relay_received().size() >= before + count; }, 120s);
    return count / (irvo::bench::milliseconds_since(start) / 1000.0);
}

void throughput() {
    constexpr int kFrames = 5000;
    double relay = 0, plain = 0;
    {
        FakeCloud cloud;
        NoWaits clock;
        RunningRelay running(cloud, clock);
        settle(cloud);
        relay = push_and_count(cloud, kFrames);
    }
    {
        FakeCloud cloud;
        PlainClient client(cloud);
        settle(cloud);
        plain = push_and_count(cloud, kFrames);
    }
    std::printf("frames answered per second (%d frames, instant handler):  relay %9.0f  plain POCO loop %9.0f\n",
                kFrames, relay, plain);
}

std::vector<double> ping_times(FakeCloud& cloud, int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        if (const auto took = cloud.relay_ping(2000ms)) times.push_back(took->count() / 1000.0);
        std::this_thread::sleep_for(20ms);
    }
    return times;
}

void pong_latency() {
    constexpr int kPings = 20;
    std::vector<double> busy, idle, plain;
    {
        FakeCloud cloud;
        NoWaits clock;
        RunningRelay running(cloud, clock);
        settle(cloud);
        idle = ping_times(cloud, kPings);
        cloud.relay_push(R"({"type": "telegram_message", "chat_id": 1, "text": "slow"})");
        std::this_thread::sleep_for(100ms);
        busy = ping_times(cloud, kPings);  // about 0.5 s of pings inside the 3 s turn
    }
    {
        FakeCloud cloud;
        PlainClient client(cloud);
        settle(cloud);
        plain = ping_times(cloud, kPings);
    }
    std::printf(
        "pong latency:  relay with a handler busy %6.3f ms (max %6.3f, %zu/%d answered)  relay idle %6.3f ms"
        "  plain POCO loop %6.3f ms\n",
        median(busy), busy.empty() ? 0.0 : *std::max_element(busy.begin(), busy.end()), busy.size(), kPings,
        median(idle), median(plain));
}

}  // namespace

int main() {
    reconnect();
    throughput();
    pong_latency();
    return 0;
}
