/*
 * Opens a client WebSocket from a URL, then moves frames over it: `send` writes whole frames and
 * counts their bytes, while `read_frame` joins fragments in `partial_` and reports the end of the
 * connection by throwing `RelayClosed`. Three flags steer the shutdown: `broken_` stops further
 * writes once a `send` has failed, `close_sent_` keeps the close frame to one, and `closed_` makes
 * a repeated `close` or `abort` do nothing. A caller waiting for input has to ask `buffered`
 * before it polls `fd`, since bytes the TLS layer has already taken in no longer show on the
 * descriptor.
 */
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/relay_socket.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#if defined(__linux__)
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <climits>

#include "common/http_client/tls_context.h"

namespace irvo::messaging {
namespace {

using Poco::Net::WebSocket;

// Poco counts a Timespan in microseconds, hence the factor: 250 ms becomes 250000.
Poco::Timespan timespan(std::chrono::milliseconds ms) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

std::string describe(const Poco::Exception& failure) {
    return failure.displayText();
}

constexpr int kFin = static_cast<int>(WebSocket::FRAME_FLAG_FIN);
// Control frames may not be fragmented, so each carries FIN: 0x80 | 0x09 gives 0x89 for a ping.
constexpr int kPingFrame = kFin | static_cast<int>(WebSocket::FRAME_OP_PING);
constexpr int kPongFrame = kFin | static_cast<int>(WebSocket::FRAME_OP_PONG);
constexpr int kCloseFrame = kFin | static_cast<int>(WebSocket::FRAME_OP_CLOSE);

// How long an aborted connection's TLS close may wait to write its notice: the peer may read nothing.
constexpr std::chrono::microseconds kAbortSendWait{1000};

}  // namespace

RelaySocket::RelaySocket(const std::string& url, const RelayTimings& timings, std::size_t max_message_bytes)
    : max_message_bytes_(max_message_bytes) {
    Poco::URI uri;
    try {
        uri = Poco::URI(url);
    } catch (const Poco::Exception&) {
        throw std::runtime_error("invalid relay URL");
    }
    const bool secure = uri.getScheme() == "wss";
    if ((!secure && uri.getScheme() != "ws") || uri.getHost().empty()) {
        throw std::runtime_error("the relay URL is not a ws:// or wss:// URL with a host");
    }
    // A port of 0 means the URI supplied none, so the scheme decides: 443 for wss, 80 for ws.
    const Poco::UInt16 port = uri.getPort() != 0 ? uri.getPort() : (secure ? 443 : 80);
    // Declared outside the try block so that the handler below can still read the status of a
    // refused handshake.
    Poco::Net::HTTPResponse response;
    try {
        std::unique_ptr<Poco::Net::HTTPClientSession> session;
        if (secure) {
            session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), port, client_tls_context());
        } else {
            session = std::make_unique<Poco::Net::HTTPClientSession>(uri.getHost(), port);
        }
        session->setTimeout(timespan(timings.open_timeout), timespan(timings.open_timeout),
                            timespan(timings.open_timeout));
        const std::string target = uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        // The constructor sends the upgrade request and takes the connection over from the
        // session, which may then be destroyed at the end of this block.
        socket_ = std::make_unique<WebSocket>(*session, request, response);
    } catch (const Poco::Net::WebSocketException& failure) {
        // A new HTTPResponse already holds 200, so that status may only mean no answer was parsed,
        // and 101 means the server did agree to switch. In both cases Poco's own text says more
        // than the number.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS &&
            response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            throw std::runtime_error("server rejected WebSocket connection: HTTP " +
                                     std::to_string(static_cast<int>(response.getStatus())));
        }
        throw std::runtime_error(describe(failure));
    } catch (const Poco::Exception& failure) {
        throw std::runtime_error(describe(failure));
    }
    socket_->setNoDelay(true);
    // From here the frame time-out replaces the opening one. It limits a read that has begun, so
    // waiting for a frame to start belongs to a poll on `fd`.
    socket_->setReceiveTimeout(timespan(timings.frame_timeout));
    socket_->setSendTimeout(timespan(timings.frame_timeout));
    // Poco takes an int, so a larger cap is clamped to INT_MAX. This limits a single frame;
    // `read_frame` checks the joined message itself.
    socket_->setMaxPayloadSize(static_cast<int>(std::min<std::size_t>(max_message_bytes, INT_MAX)));
}

// Without an earlier `close` or `abort` the socket is closed with no closing handshake, and
// nothing may escape a destructor.
RelaySocket::~RelaySocket() {
    if (!closed_) {
        try {
            socket_->close();
        } catch (...) {
            // the socket is going away either way
        }
    }
}

int RelaySocket::fd() const {
    return static_cast<int>(socket_->impl()->sockfd());
}

bool RelaySocket::buffered() const {
    try {
        // Over TLS a whole record is decrypted at once, so poll can report silence while part of
        // it still waits here.
        return socket_->available() > 0;
    } catch (const Poco::Exception&) {
        return true;  // the next read reports the failure
    }
}

void RelaySocket::send(std::string_view payload, int flags) {
    if (broken_) {
        throw RelayClosed("send failed: an earlier write broke off", false);
    }
    try {
        socket_->sendFrame(payload.data(), static_cast<int>(payload.size()), flags);
    } catch (const Poco::Exception& failure) {
        // Part of the frame may be out: whatever followed would be read as the rest of it.
        broken_ = true;
        throw RelayClosed("send failed: " + describe(failure), false);
    }
    // A client's frame: two bytes of head, two or eight more for a longer payload, the mask.
    const std::size_t length_bytes = payload.size() > 0xFFFF ? 8 : payload.size() >= 126 ? 2 : 0;
    // Counted only after the write succeeded. A payload of 125 bytes adds 2 + 0 + 4 + 125 = 131,
    // one of 126 adds 2 + 2 + 4 + 126 = 134, and one of 65536 adds 2 + 8 + 4 + 65536 = 65550.
    written_ += 2 + length_bytes + 4 + payload.size();
}

std::optional<std::uint64_t> RelaySocket::unacknowledged() const {
    if (closed_) {
        return std::nullopt;
    }
#if defined(__linux__)
    int queued = 0;
    // On a TCP socket this queue holds both unsent bytes and those sent but not acknowledged. A
    // failed query falls through to nullopt, so that "unknown" is not taken for zero.
    if (::ioctl(fd(), SIOCOUTQ, &queued) == 0 && queued >= 0) {
        return static_cast<std::uint64_t>(queued);
    }
#elif defined(__APPLE__)
    int queued = 0;
    socklen_t size = sizeof queued;
    if (::getsockopt(fd(), SOL_SOCKET, SO_NWRITE, &queued, &size) == 0 && queued >= 0) {
        return static_cast<std::uint64_t>(queued);
    }
#endif
    return std::nullopt;
}

void RelaySocket::send_text(std::string_view text) {
    // FRAME_TEXT includes the FIN bit, so a text goes out as one unfragmented message.
    send(text, WebSocket::FRAME_TEXT);
}

void RelaySocket::send_ping(std::string_view payload) {
    send(payload, kPingFrame);
}

void RelaySocket::send_pong(std::string_view payload) {
    send(payload, kPongFrame);
}

std::optional<RelaySocket::Frame> RelaySocket::read_frame() {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    int got = 0;
    try {
        // Poco grows the buffer to fit the payload, so starting it at size 0 leaves exactly this
        // frame's bytes in it.
        got = socket_->receiveFrame(buffer, flags);
    } catch (const Poco::TimeoutException&) {
        throw RelayClosed("timed out in the middle of a frame", false);
    } catch (const Poco::Net::WebSocketException& failure) {
        // The oversized payload was refused rather than delivered, so the connection cannot go on:
        // the peer is told 1009 and the caller gets the exception.
        if (failure.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
            send_close(WebSocket::WS_PAYLOAD_TOO_BIG);
            throw RelayClosed("sent 1009 (message too big)", false);
        }
        throw RelayClosed(describe(failure), false);
    } catch (const Poco::Exception& failure) {
        throw RelayClosed(describe(failure), false);
    }
    // Poco reports a connection ended by the peer as zero bytes with zero flags. An empty ping
    // differs, as its flags are 0x89.
    if (got == 0 && flags == 0) {
        throw RelayClosed("no close frame received or sent", false);
    }
    std::string data(buffer.begin(), buffer.size());
    const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
    const bool final_frame = (flags & WebSocket::FRAME_FLAG_FIN) != 0;
    // Pings and pongs return before the fragment state is touched, so one arriving between two
    // fragments leaves `partial_` and `in_message_` intact.
    switch (opcode) {
        case WebSocket::FRAME_OP_PING:
            return Frame{Frame::Kind::ping, std::move(data)};
        case WebSocket::FRAME_OP_PONG:
            return Frame{Frame::Kind::pong, std::move(data)};
        case WebSocket::FRAME_OP_CLOSE: {
            int code = 0;
            std::string reason;
            if (data.size() >= 2) {
                // The code is big-endian: 0x03 0xE8 gives 1000. Without the unsigned casts a byte
                // such as 0xE8 could be sign-extended and overwrite the high part.
                code = (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
                reason = data.substr(2);
            }
            // The peer's own code is echoed. A payload under two bytes leaves `code` at 0, which
            // is answered with 1000 and counts as normal.
            send_close(code == 0 ? 1000 : code);
            const bool normal = code == 0 || code == 1000 || code == 1001;
            throw RelayClosed(code == 0 ? "received close frame without a code"
                                        : "received " + std::to_string(code) + " (" + reason + ")",
                              normal);
        }
        case WebSocket::FRAME_OP_TEXT:
        case WebSocket::FRAME_OP_BINARY:
            if (in_message_) {
                send_close(WebSocket::WS_PROTOCOL_ERROR);
                throw RelayClosed("sent 1002 (protocol error): a new message began inside a fragmented one", false);
            }
            partial_ = std::move(data);
            break;
        case WebSocket::FRAME_OP_CONT:
            if (!in_message_) {
                send_close(WebSocket::WS_PROTOCOL_ERROR);
                throw RelayClosed("sent 1002 (protocol error): a continuation frame without a message", false);
            }
            partial_ += data;
            break;
        default:
            send_close(WebSocket::WS_PROTOCOL_ERROR);
            throw RelayClosed("sent 1002 (protocol error): unknown frame opcode " + std::to_string(opcode), false);
    }
    // Fragments can each pass the frame limit and still be too much together: with a cap of 1000,
    // two of 600 stop here at 1200.
    if (partial_.size() > max_message_bytes_) {
        partial_.clear();
        send_close(WebSocket::WS_PAYLOAD_TOO_BIG);
        throw RelayClosed("sent 1009 (message too big)", false);
    }
    if (!final_frame) {
        in_message_ = true;
        return std::nullopt;
    }
    in_message_ = false;
    Frame message{Frame::Kind::message, std::move(partial_)};
    // A moved-from string has no specified content, so it is emptied before the next message.
    partial_.clear();
    return message;
}

void RelaySocket::send_close(int code) noexcept {
    if (close_sent_ || closed_ || broken_) {
        return;
    }
    // Set before the write, so a close frame that fails is not tried again. `close` also reads
    // this flag to decide whether to wait for an answer.
    close_sent_ = true;
    try {
        const char payload[2] = {static_cast<char>((code >> 8) & 0xff), static_cast<char>(code & 0xff)};
        socket_->sendFrame(payload, 2, kCloseFrame);
    } catch (...) {
        // the connection is failing anyway
    }
}

void RelaySocket::close(std::chrono::milliseconds timeout) noexcept {
    if (closed_) {
        return;
    }
    if (broken_) {
        abort();
        return;
    }
    // Has to be read before `send_close`, which sets the flag. If a close frame went out earlier,
    // as when `read_frame` answered the peer's, there is no wait here.
    const bool answer_expected = !close_sent_;
    send_close(1000);
    if (answer_expected) {
        // Read until the peer's close frame or the time-out, dropping what still arrives.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        try {
            for (;;) {
                // Worked out anew from the fixed deadline on each pass, so a peer that keeps
                // sending frames does not restart the wait.
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                // Polling while TLS bytes are already held could sleep through a close frame that
                // has arrived. If `buffered` hit an error it returns true, and the read below then
                // ends the loop by throwing.
                if (!buffered()) {
                    pollfd watch{fd(), POLLIN, 0};
                    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
                        break;
                    }
                }
                Poco::Buffer<char> buffer(0);
                int flags = 0;
                const int got = socket_->receiveFrame(buffer, flags);
                if ((got == 0 && flags == 0) || (flags & WebSocket::FRAME_OP_BITMASK) == WebSocket::FRAME_OP_CLOSE) {
                    break;
                }
            }
        } catch (...) {
            // a failing peer ends the handshake too
        }
    }
    try {
        socket_->close();
    } catch (...) {
        // nothing more to do for a socket that is going away
    }
    closed_ = true;
}

void RelaySocket::abort() noexcept {
    if (closed_) {
        return;
    }
    // A TLS close still writes its notice: it must not wait on a peer that reads nothing.
    const timeval brief{0, static_cast<suseconds_t>(kAbortSendWait.count())};
    ::setsockopt(fd(), SOL_SOCKET, SO_SNDTIMEO, &brief, sizeof brief);
    // Lingering for zero seconds makes the close discard unsent data and reset the TCP connection.
    // Both options have to be set before the close to affect it.
    const linger reset{1, 0};
    ::setsockopt(fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    try {
        socket_->close();
    } catch (...) {
        // nothing more to do for a socket that is going away
    }
    closed_ = true;
}

}  // namespace irvo::messaging
