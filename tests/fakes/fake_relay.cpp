#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_cloud_state.h"

namespace irvo::fakes {
namespace {

using Poco::Net::WebSocket;
using Command = FakeCloud::State::RelayCommand;

constexpr int FIN = static_cast<int>(WebSocket::FRAME_FLAG_FIN);

std::string auth_answer(const std::string& token, const FakeCloud::State& state) {
    nlohmann::ordered_json answer;
    if (state.relay_auth == FakeRelayAuth::accept && token == state.relay_token) {
        answer["type"] = "auth_ok";
        answer["user_id"] = 7;
        answer["email"] = "user@example.com";
    } else {
        answer["type"] = "auth_error";
        answer["message"] = "Invalid token";
    }
    return answer.dump();
}

// The token of an auth frame, "" when the message is no such frame.
std::string token_of(const std::string& message) {
    const auto frame = nlohmann::json::parse(message, nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "auth" && frame.contains("token") &&
        frame["token"].is_string()) {
        return frame["token"].get<std::string>();
    }
    return "";
}

class RelayHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RelayHandler(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        try {
            WebSocket socket(request, response);
            {
                std::lock_guard lock(state_->mutex);
                ++state_->relay_connections;
            }
            serve(socket);
        } catch (...) {
            // the client left or the fake is stopping
        }
    }

private:
    // Runs the test's commands for this connection; false when the connection is to end.
    bool run_commands(WebSocket& socket) {
        for (;;) {
            Command command;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->relay_commands.empty()) return true;
                command = std::move(state_->relay_commands.front());
                state_->relay_commands.pop_front();
                if (command.kind == Command::Kind::ping) {
                    state_->relay_pings_sent[command.payload] = std::chrono::steady_clock::now();
                }
            }
            switch (command.kind) {
                case Command::Kind::text:
                    socket.sendFrame(command.payload.data(), static_cast<int>(command.payload.size()),
                                     WebSocket::FRAME_TEXT);
                    break;
                case Command::Kind::frame:
                    socket.sendFrame(command.payload.data(), static_cast<int>(command.payload.size()), command.flags);
                    break;
                case Command::Kind::ping:
                    socket.sendFrame(command.payload.data(), static_cast<int>(command.payload.size()),
                                     FIN | static_cast<int>(WebSocket::FRAME_OP_PING));
                    break;
                case Command::Kind::close: {
                    const char code[2] = {static_cast<char>((command.flags >> 8) & 0xff),
                                          static_cast<char>(command.flags & 0xff)};
                    socket.sendFrame(code, 2, FIN | static_cast<int>(WebSocket::FRAME_OP_CLOSE));
                    return false;
                }
                case Command::Kind::drop:
                    return false;
            }
        }
    }

    void serve(WebSocket& socket) {
        socket.setReceiveTimeout(Poco::Timespan(5, 0));
        bool first = true;
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->stopping) break;
            }
            if (!first && !run_commands(socket)) break;
            if (!socket.poll(Poco::Timespan(0, 2000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Buffer<char> buffer(0);
            int flags = 0;
            const int got = socket.receiveFrame(buffer, flags);
            if (got == 0 && flags == 0) break;
            const std::string payload(buffer.begin(), buffer.size());
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            if (opcode == WebSocket::FRAME_OP_CLOSE) {
                socket.sendFrame(payload.data(), static_cast<int>(payload.size()),
                                 FIN | static_cast<int>(WebSocket::FRAME_OP_CLOSE));
                break;
            }
            if (opcode == WebSocket::FRAME_OP_PING) {
                bool answer = false;
                {
                    std::lock_guard lock(state_->mutex);
                    ++state_->relay_pings_received;
                    answer = state_->relay_answer_pings;
                }
                if (answer) {
                    socket.sendFrame(payload.data(), static_cast<int>(payload.size()),
                                     FIN | static_cast<int>(WebSocket::FRAME_OP_PONG));
                }
                continue;
            }
            if (opcode == WebSocket::FRAME_OP_PONG) {
                std::lock_guard lock(state_->mutex);
                const auto sent = state_->relay_pings_sent.find(payload);
                if (sent != state_->relay_pings_sent.end()) {
                    state_->relay_pong_times[payload] = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - sent->second);
                }
                continue;
            }
            std::string answer;
            {
                std::lock_guard lock(state_->mutex);
                state_->relay_received.push_back(payload);
                if (first && state_->relay_auth != FakeRelayAuth::silent) {
                    answer = auth_answer(token_of(payload), *state_);
                }
            }
            if (!answer.empty()) {
                socket.sendFrame(answer.data(), static_cast<int>(answer.size()), WebSocket::FRAME_TEXT);
            }
            first = false;
        }
        socket.close();
    }

    std::shared_ptr<FakeCloud::State> state_;
};

}  // namespace

Poco::Net::HTTPRequestHandler* make_relay_handler(std::shared_ptr<FakeCloud::State> state) {
    return new RelayHandler(std::move(state));
}

}  // namespace irvo::fakes
