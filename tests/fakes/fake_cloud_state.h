#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_cloud.h"

namespace Poco::Net {
class HTTPRequestHandler;
}

namespace irvo::fakes {

// What the fake's request handlers share. Every member is guarded by `mutex`.
struct FakeCloud::State {
    struct Route {
        std::optional<FakeReply> always;
        std::deque<FakeReply> queued;
        FakeResponder responder;
    };

    // Something the test asks of the open relay connection.
    struct RelayCommand {
        enum class Kind { text, frame, drop, close, ping };
        Kind kind = Kind::text;
        std::string payload;
        int flags = 0;  // frame: POCO frame flags; close: the code
    };

    mutable std::mutex mutex;
    std::condition_variable stop_signal;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<RecordedRequest> log;
    // Requests whose body ended before its announced length.
    int cut_requests = 0;

    std::string relay_token = "relay-key";
    FakeRelayAuth relay_auth = FakeRelayAuth::accept;
    bool relay_answer_pings = true;
    std::deque<RelayCommand> relay_commands;  // for the connection that has had its first message
    std::vector<std::string> relay_received;
    int relay_connections = 0;
    int relay_pings_received = 0;
    // Pongs received for the fake's own pings, by payload, with the time the ping was sent.
    std::map<std::string, std::chrono::steady_clock::time_point> relay_pings_sent;
    std::map<std::string, std::chrono::microseconds> relay_pong_times;
    int relay_ping_counter = 0;
    // How fast plain relay connections read the client's bytes (nothing: as fast as they can).
    std::optional<std::size_t> relay_read_rate;
    // Connections that ended with part of a client message read.
    int relay_cut_messages = 0;

    FakeReply reply_for(const RecordedRequest& request, const std::string& path);
    // Sleeps unless the server stops or the client leaves first (then the request, entry
    // `index` of the log, is marked abandoned); false when it does not sleep to the end.
    bool pause(std::chrono::milliseconds delay, int socket_fd, std::size_t index);
};

// The handler of one relay WebSocket connection.
Poco::Net::HTTPRequestHandler* make_relay_handler(std::shared_ptr<FakeCloud::State> state);

}  // namespace irvo::fakes
