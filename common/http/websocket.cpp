#include "common/http/websocket.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>

#include "common/http/request.h"

namespace irvo {

using Poco::Net::WebSocket;

namespace {

constexpr int FIN = WebSocket::FRAME_FLAG_FIN;

}  // namespace

WebSocketConnection::WebSocketConnection(std::unique_ptr<WebSocket> socket, const Request& request,
                                         std::chrono::seconds idle_probe)
    : socket_(std::move(socket)), request_(request), idle_probe_(idle_probe) {
    socket_->setMaxPayloadSize(MAX_MESSAGE_BYTES);
    socket_->setReceiveTimeout(Poco::Timespan(static_cast<long>(idle_probe.count()), 0));
    socket_->setSendTimeout(Poco::Timespan(30, 0));
}

WebSocketConnection::~WebSocketConnection() {
    close();
    try {
        socket_->close();
    } catch (...) {
        // already gone
    }
}

std::optional<std::string> WebSocketConnection::receive_text() {
    std::string message;
    int silent_periods = 0;
    for (;;) {
        // A silent period is waited out between frames only: a time-out inside a frame leaves
        // its bytes half read, and what follows could no longer be told apart.
        bool frame_waiting = false;
        try {
            frame_waiting =
                socket_->available() > 0 || socket_->poll(Poco::Timespan(static_cast<long>(idle_probe_.count()), 0),
                                                          Poco::Net::Socket::SELECT_READ);
        } catch (...) {
            return std::nullopt;
        }
        if (!frame_waiting) {
            if (++silent_periods >= 2 || !send_frame({}, FIN | WebSocket::FRAME_OP_PING)) {
                return std::nullopt;
            }
            continue;
        }
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        int received = 0;
        try {
            received = socket_->receiveFrame(buffer, flags);
        } catch (const Poco::Net::WebSocketException& error) {
            if (error.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
                close(WebSocket::WS_PAYLOAD_TOO_BIG);
            }
            return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
        silent_periods = 0;
        if (received == 0 && flags == 0) {
            return std::nullopt;  // the peer closed the TCP connection
        }
        const std::string_view payload(buffer.begin(), buffer.size());
        switch (flags & WebSocket::FRAME_OP_BITMASK) {
            case WebSocket::FRAME_OP_PING:
                send_frame(payload, FIN | WebSocket::FRAME_OP_PONG);
                continue;
            case WebSocket::FRAME_OP_PONG:
                continue;
            case WebSocket::FRAME_OP_CLOSE:
                close(WebSocket::WS_NORMAL_CLOSE);
                return std::nullopt;
            case WebSocket::FRAME_OP_TEXT:
            case WebSocket::FRAME_OP_BINARY:
                message.assign(payload);
                break;
            case WebSocket::FRAME_OP_CONT:
                message.append(payload);
                break;
            default:
                close(WebSocket::WS_PROTOCOL_ERROR);
                return std::nullopt;
        }
        if (message.size() > max_message_bytes_) {
            close(WebSocket::WS_PAYLOAD_TOO_BIG);
            return std::nullopt;
        }
        if ((flags & WebSocket::FRAME_FLAG_FIN) != 0) {
            return message;
        }
    }
}

void WebSocketConnection::set_max_message_bytes(std::uint64_t bytes) {
    const std::uint64_t largest = 0x7FFFFFFF;
    max_message_bytes_ = static_cast<std::size_t>(std::min(bytes, largest));
    socket_->setMaxPayloadSize(static_cast<int>(max_message_bytes_));
}

bool WebSocketConnection::send_text(std::string_view text) {
    return send_frame(text, FIN | WebSocket::FRAME_OP_TEXT);
}

bool WebSocketConnection::send_frame(std::string_view payload, int flags) {
    std::lock_guard lock(send_mutex_);
    if (close_sent_ || broken_) {
        return false;
    }
    try {
        const int sent = socket_->sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
        if (sent < 0) {
            broken_ = true;
        }
    } catch (...) {
        broken_ = true;
    }
    return !broken_;
}

void WebSocketConnection::close(std::uint16_t code) {
    std::lock_guard lock(send_mutex_);
    if (close_sent_ || broken_) {
        return;
    }
    close_sent_ = true;
    try {
        socket_->shutdown(code);
    } catch (...) {
        broken_ = true;
    }
}

}  // namespace irvo
