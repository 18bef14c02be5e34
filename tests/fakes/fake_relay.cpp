#include <Poco/Buffer.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <thread>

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

// One frame read off the wire by the fake itself.
struct WireFrame {
    int opcode = 0;
    bool final_frame = true;
    std::string payload;
};

// Largest frame the paced reader takes: a bound on the test's memory.
constexpr std::uint64_t MAX_WIRE_FRAME = 64u << 20;

// Takes one whole frame off the front of `bytes` (a client's frames are masked); nothing while it
// is incomplete. Throws on a frame past MAX_WIRE_FRAME.
std::optional<WireFrame> take_frame(std::string& bytes) {
    if (bytes.size() < 2) return std::nullopt;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    WireFrame frame;
    frame.opcode = byte(0) & 0x0f;
    frame.final_frame = (byte(0) & 0x80) != 0;
    const bool masked = (byte(1) & 0x80) != 0;
    std::uint64_t length = byte(1) & 0x7f;
    std::size_t at = 2;
    const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (bytes.size() < at + extra) return std::nullopt;
    if (extra > 0) {
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(at + i);
        at += extra;
    }
    if (length > MAX_WIRE_FRAME) throw std::runtime_error("frame too large for the fake relay");
    unsigned char mask[4] = {0, 0, 0, 0};
    if (masked) {
        if (bytes.size() < at + 4) return std::nullopt;
        for (int i = 0; i < 4; ++i) mask[i] = byte(at + i);
        at += 4;
    }
    if (bytes.size() < at + length) return std::nullopt;
    frame.payload = bytes.substr(at, length);
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
        frame.payload[i] = static_cast<char>(static_cast<unsigned char>(frame.payload[i]) ^ mask[i % 4]);
    }
    bytes.erase(0, at + length);
    return frame;
}

class RelayHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit RelayHandler(std::shared_ptr<FakeCloud::State> state) : state_(std::move(state)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        try {
            const bool secure = request.secure();  // asked before the WebSocket takes the connection
            WebSocket socket(request, response);
            {
                std::lock_guard lock(state_->mutex);
                ++state_->relay_connections;
            }
            socket.setReceiveTimeout(Poco::Timespan(5, 0));
            if (secure) {
                serve(socket);
            } else {
                serve_paced(socket);
            }
            socket.close();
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

    // Handles one whole message, ping, pong or close of the client; false when the connection
    // is to end.
    bool handle(WebSocket& socket, int opcode, const std::string& payload) {
        if (opcode == WebSocket::FRAME_OP_CLOSE) {
            socket.sendFrame(payload.data(), static_cast<int>(payload.size()),
                             FIN | static_cast<int>(WebSocket::FRAME_OP_CLOSE));
            return false;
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
            return true;
        }
        if (opcode == WebSocket::FRAME_OP_PONG) {
            std::lock_guard lock(state_->mutex);
            const auto sent = state_->relay_pings_sent.find(payload);
            if (sent != state_->relay_pings_sent.end()) {
                state_->relay_pong_times[payload] = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - sent->second);
            }
            return true;
        }
        std::string answer;
        {
            std::lock_guard lock(state_->mutex);
            state_->relay_received.push_back(payload);
            if (first_ && state_->relay_auth != FakeRelayAuth::silent) {
                answer = auth_answer(token_of(payload), *state_);
            }
        }
        if (!answer.empty()) {
            socket.sendFrame(answer.data(), static_cast<int>(answer.size()), WebSocket::FRAME_TEXT);
        }
        first_ = false;
        return true;
    }

    bool stopping() const {
        std::lock_guard lock(state_->mutex);
        return state_->stopping;
    }

    // Reads with POCO, frame by frame (TLS connections).
    void serve(WebSocket& socket) {
        for (;;) {
            if (stopping()) break;
            if (!first_ && !run_commands(socket)) break;
            if (!socket.poll(Poco::Timespan(0, 2000), Poco::Net::Socket::SELECT_READ)) continue;
            Poco::Buffer<char> buffer(0);
            int flags = 0;
            const int got = socket.receiveFrame(buffer, flags);
            if (got == 0 && flags == 0) break;
            if (!handle(socket, flags & WebSocket::FRAME_OP_BITMASK, std::string(buffer.begin(), buffer.size()))) break;
        }
    }

    // A peer that reads nothing of the client's messages still takes a ping or pong that stands
    // before any byte of one, so that its keep-alive stops only behind a message it does not
    // read: handles it (true), or false when the connection is to end; nothing when no such frame
    // is there whole.
    std::optional<bool> take_leading_control_frame(WebSocket& socket, int fd) {
        char head[2 + 4 + 125];  // a control frame's most: its head, the mask, 125 bytes
        const ssize_t seen = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
        if (seen < 2) return std::nullopt;
        const int opcode = head[0] & 0x0f;
        if (opcode != WebSocket::FRAME_OP_PING && opcode != WebSocket::FRAME_OP_PONG) return std::nullopt;
        std::string peeked(head, static_cast<std::size_t>(seen));
        const std::size_t size = peeked.size();
        std::optional<WireFrame> frame = take_frame(peeked);
        if (!frame) return std::nullopt;
        if (::recv(fd, head, size - peeked.size(), 0) != static_cast<ssize_t>(size - peeked.size())) return false;
        return handle(socket, frame->opcode, frame->payload);
    }

    // Reads the bytes off the socket itself, at the pace the test sets, and takes the frames out
    // of them (plain connections).
    void serve_paced(WebSocket& socket) {
        const int fd = static_cast<int>(socket.impl()->sockfd());
        std::string bytes;    // read, not yet a whole frame
        std::string message;  // the fragments of a message so far
        bool in_message = false;
        bool small_buffer = false;
        double allowance = 0;  // bytes the pace allows now
        auto last = std::chrono::steady_clock::now();
        char chunk[16384];
        for (;;) {
            if (stopping()) break;
            if (!first_ && !run_commands(socket)) break;
            std::optional<std::size_t> rate;
            {
                std::lock_guard lock(state_->mutex);
                rate = state_->relay_read_rate;
            }
            const auto now = std::chrono::steady_clock::now();
            const double elapsed = std::chrono::duration<double>(now - last).count();
            last = now;
            std::size_t budget = sizeof chunk;
            if (rate) {
                if (!small_buffer) {
                    // A slow reader's kernel keeps little for it, so the client's writes wait.
                    const int size = 16384;
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
                    small_buffer = true;
                }
                allowance = std::min(allowance + static_cast<double>(*rate) * elapsed,
                                     std::max(static_cast<double>(*rate) / 20, 1.0));
                budget = std::min(budget, static_cast<std::size_t>(allowance));
            }
            if (rate == std::optional<std::size_t>(0) && bytes.empty() && !in_message) {
                const std::optional<bool> answered = take_leading_control_frame(socket, fd);
                if (answered == false) break;
                if (answered) continue;
            }
            if (budget == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd watch{fd, POLLIN, 0};
            if (::poll(&watch, 1, 2) <= 0) continue;
            const ssize_t got = ::recv(fd, chunk, budget, 0);
            if (got <= 0) {
                if (!bytes.empty() || in_message) {
                    std::lock_guard lock(state_->mutex);
                    ++state_->relay_cut_messages;
                }
                break;
            }
            if (rate) allowance -= static_cast<double>(got);
            bytes.append(chunk, static_cast<std::size_t>(got));
            bool go_on = true;
            while (go_on) {
                std::optional<WireFrame> frame = take_frame(bytes);
                if (!frame) break;
                if (frame->opcode == WebSocket::FRAME_OP_CONT || !frame->final_frame) {
                    message += frame->payload;
                    in_message = !frame->final_frame;
                    if (in_message) continue;
                    frame->payload = std::move(message);
                    message.clear();
                    frame->opcode = WebSocket::FRAME_OP_TEXT;
                }
                go_on = handle(socket, frame->opcode, frame->payload);
            }
            if (!go_on) break;
        }
    }

    bool first_ = true;  // the client's first message (its auth frame) is still to come
    std::shared_ptr<FakeCloud::State> state_;
};

}  // namespace

Poco::Net::HTTPRequestHandler* make_relay_handler(std::shared_ptr<FakeCloud::State> state) {
    return new RelayHandler(std::move(state));
}

}  // namespace irvo::fakes
