#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/relay_internal.h"

namespace Poco::Net {
class WebSocket;
}

namespace irvo::messaging {

// The relay connection ended. `normal()`: the peer closed it with a normal close (1000, 1001 or
// no code); otherwise it closed abnormally or failed (the text says how).
class RelayClosed : public std::runtime_error {
public:
    RelayClosed(const std::string& text, bool normal) : std::runtime_error(text), normal_(normal) {}
    bool normal() const { return normal_; }

private:
    bool normal_;
};

// The client side of one relay WebSocket (ws:// plain, wss:// over TLS with host name check).
// Used by one thread only.
class RelaySocket {
public:
    struct Frame {
        enum class Kind { message, ping, pong };
        Kind kind;
        std::string data;
    };

    // Connects and makes the WebSocket handshake within `open_timeout`. Throws std::runtime_error
    // (name lookup, refusal, TLS, a refused handshake).
    RelaySocket(const std::string& url, const RelayTimings& timings, std::size_t max_message_bytes);
    ~RelaySocket();
    RelaySocket(const RelaySocket&) = delete;
    RelaySocket& operator=(const RelaySocket&) = delete;

    // The socket to wait on for reading.
    int fd() const;
    // True when bytes of the next frame have been read from the wire already (TLS records).
    bool buffered() const;

    // Each sends one whole frame. A send that fails may have written part of its frame: the
    // connection can then carry nothing more (no close frame either) and is only aborted.
    void send_text(std::string_view text);
    void send_ping(std::string_view payload);
    void send_pong(std::string_view payload);

    // The bytes of the frames written so far, each frame's head and mask included: what the
    // connection carries, less the TLS records' own bytes.
    std::uint64_t written() const { return written_; }
    // The bytes handed to the connection that the peer has not yet acknowledged having
    // received; nothing where the system cannot tell.
    std::optional<std::uint64_t> unacknowledged() const;

    // Reads one frame, waiting at most the frame time-out for the rest of it once it has begun.
    // A whole message (its fragments joined), a ping or a pong; nothing for a fragment of a
    // message still incomplete. Answers a close frame and throws RelayClosed; throws RelayClosed
    // too when the connection fails or a message grows past the cap (after a 1009 close).
    std::optional<Frame> read_frame();

    // Sends a close frame with this code (once); the connection is failing.
    void fail(int code) noexcept { send_close(code); }

    // The closing handshake: a close frame (once), then up to `timeout` for the peer's; then the
    // socket is closed. A connection whose write broke off in a frame is aborted instead. Never
    // throws.
    void close(std::chrono::milliseconds timeout) noexcept;

    // Ends the connection at once with a reset: what it has not yet sent is thrown away, so the
    // peer never gets the rest of a frame. Never throws.
    void abort() noexcept;

private:
    void send(std::string_view payload, int flags);
    void send_close(int code) noexcept;

    std::unique_ptr<Poco::Net::WebSocket> socket_;
    std::size_t max_message_bytes_;
    std::string partial_;  // the fragments of an incomplete message
    bool in_message_ = false;
    std::uint64_t written_ = 0;
    bool broken_ = false;  // a write failed, maybe inside its frame
    bool close_sent_ = false;
    bool closed_ = false;
};

}  // namespace irvo::messaging
