#include "common/http/websocket.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>

#include "common/http/request.h"

namespace irvo {

using Poco::Net::WebSocket;

namespace {

constexpr int FIN = WebSocket::FRAME_FLAG_FIN;
// A frame's payload is read in steps of at most this size, the message growing with each.
constexpr std::size_t READ_STEP = 64 * 1024;

}  // namespace

// What a frame's head says: its flags (FIN, opcode), payload length and mask.
struct WebSocketConnection::FrameHead {
    int flags = 0;
    std::uint64_t length = 0;
    bool masked = false;
    unsigned char mask[4] = {0, 0, 0, 0};
};

WebSocketConnection::WebSocketConnection(Poco::Net::HTTPServerRequest& raw, Poco::Net::HTTPServerResponse& out,
                                         const Request& request, std::chrono::seconds idle_probe)
    : raw_(static_cast<Poco::Net::HTTPServerRequestImpl&>(raw).socket()),
      socket_(std::make_unique<WebSocket>(raw, out)),
      request_(request),
      idle_probe_(idle_probe) {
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

bool WebSocketConnection::read_exactly(char* out, std::size_t size) {
    for (std::size_t taken = 0; taken < size;) {
        const int got = raw_.receiveBytes(out + taken, static_cast<int>(std::min(size - taken, READ_STEP)));
        if (got <= 0) {
            return false;
        }
        taken += static_cast<std::size_t>(got);
    }
    return true;
}

WebSocketConnection::Read WebSocketConnection::read_head(FrameHead& head) {
    unsigned char start[2];
    if (!read_exactly(reinterpret_cast<char*>(start), sizeof start)) {
        return Read::ended;
    }
    head.flags = start[0];
    head.masked = (start[1] & 0x80) != 0;
    head.length = start[1] & 0x7F;
    if (head.length >= 126) {
        unsigned char extended[8];
        const std::size_t size = head.length == 126 ? 2 : 8;
        if (!read_exactly(reinterpret_cast<char*>(extended), size)) {
            return Read::ended;
        }
        head.length = 0;
        for (std::size_t i = 0; i < size; ++i) {
            head.length = (head.length << 8) | extended[i];
        }
    }
    if (head.masked && !read_exactly(reinterpret_cast<char*>(head.mask), sizeof head.mask)) {
        return Read::ended;
    }
    return Read::ok;
}

bool WebSocketConnection::read_payload(const FrameHead& head, std::string& into) {
    std::size_t at = into.size();
    for (std::uint64_t read = 0; read < head.length;) {
        const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(head.length - read, READ_STEP));
        into.resize(at + step);
        const int got = raw_.receiveBytes(into.data() + at, static_cast<int>(step));
        if (got <= 0) {
            return false;
        }
        if (head.masked) {
            for (int i = 0; i < got; ++i) {
                into[at + static_cast<std::size_t>(i)] ^=
                    static_cast<char>(head.mask[(read + static_cast<std::uint64_t>(i)) % 4]);
            }
        }
        at += static_cast<std::size_t>(got);
        read += static_cast<std::uint64_t>(got);
        into.resize(at);
    }
    return true;
}

std::optional<std::string> WebSocketConnection::receive_text() {
    std::string message;
    int silent_periods = 0;
    for (;;) {
        // A silent period is waited out between frames only: a time-out inside a frame leaves
        // its bytes half read, and what follows could no longer be told apart.
        bool frame_waiting = false;
        try {
            frame_waiting = raw_.available() > 0 || raw_.poll(Poco::Timespan(static_cast<long>(idle_probe_.count()), 0),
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
        silent_periods = 0;
        FrameHead head;
        try {
            if (read_head(head) != Read::ok) {
                return std::nullopt;  // the peer closed the TCP connection
            }
            const int opcode = head.flags & WebSocket::FRAME_OP_BITMASK;
            if ((opcode & 0x08) != 0) {
                // A control frame: short, and read apart from the message it may interrupt.
                if (head.length > 125) {
                    close(WebSocket::WS_PROTOCOL_ERROR);
                    return std::nullopt;
                }
                std::string payload;
                if (!read_payload(head, payload)) {
                    return std::nullopt;
                }
                switch (opcode) {
                    case WebSocket::FRAME_OP_PING:
                        send_frame(payload, FIN | WebSocket::FRAME_OP_PONG);
                        continue;
                    case WebSocket::FRAME_OP_PONG:
                        continue;
                    case WebSocket::FRAME_OP_CLOSE:
                        close(WebSocket::WS_NORMAL_CLOSE);
                        return std::nullopt;
                    default:
                        close(WebSocket::WS_PROTOCOL_ERROR);
                        return std::nullopt;
                }
            }
            if (opcode == WebSocket::FRAME_OP_TEXT || opcode == WebSocket::FRAME_OP_BINARY) {
                message.clear();  // a new message
            } else if (opcode != WebSocket::FRAME_OP_CONT) {
                close(WebSocket::WS_PROTOCOL_ERROR);
                return std::nullopt;
            }
            // Refused before a byte of it is read: the declared length alone is too much.
            if (head.length > max_message_bytes_ - message.size()) {
                close(WebSocket::WS_PAYLOAD_TOO_BIG);
                return std::nullopt;
            }
            if (!read_payload(head, message)) {
                return std::nullopt;
            }
        } catch (...) {
            return std::nullopt;  // the connection failed, or stalled inside a frame
        }
        if ((head.flags & WebSocket::FRAME_FLAG_FIN) != 0) {
            return message;
        }
    }
}

void WebSocketConnection::set_max_message_bytes(std::uint64_t bytes) {
    const std::uint64_t largest = 0x7FFFFFFF;
    max_message_bytes_ = static_cast<std::size_t>(std::min(bytes, largest));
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
