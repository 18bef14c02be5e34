#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <Poco/Net/StreamSocket.h>

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
class WebSocket;
}  // namespace Poco::Net

namespace irvo {

class MessageBytes;

// An accepted WebSocket connection, handed to a WebSocket route's handler on the server thread
// that holds it. The handler reads on that thread; any thread may send.
class WebSocketConnection {
public:
    // Largest message accepted from the client, unless the handler sets its own.
    static constexpr int kMaxMessageBytes = 64 * 1024 * 1024;
    // How long the connection may be silent before the server probes it, unless the handler sets
    // its own; and how long one frame's sending may take.
    static constexpr std::chrono::seconds kIdleProbe{30};
    static constexpr std::chrono::seconds kSendTimeout{30};

    // Answers the upgrade request `raw` on `out` and takes its connection. Throws
    // Poco::Net::WebSocketException when the request is no valid WebSocket handshake. Frames are
    // read from the connection's socket as they arrive; whatever the HTTP session had read past
    // the request's head is not seen (the server's own connections never read past a head).
    WebSocketConnection(Poco::Net::HTTPServerRequest& raw, Poco::Net::HTTPServerResponse& out,
                        std::chrono::seconds idle_probe = kIdleProbe);
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // The next message (text or binary, fragments joined), held as it arrives: its memory grows
    // with the bytes received, never ahead to the length a frame declares. A ping is answered with
    // a pong on the way. Answers nothing once the client has closed, the connection failed, a message was too
    // large, the client stayed silent through two idle probes between frames (a ping after each
    // silent period), or stalled for an idle probe inside a frame.
    std::optional<std::string> receive_text();

    // Sets the largest message (and frame) accepted from now on; a larger one closes the
    // connection with status 1009. At most 2 GiB - 1.
    void set_max_message_bytes(std::uint64_t bytes);

    // Sends one text frame. False once the connection is gone or closed.
    bool send_text(std::string_view text);

    // Sends one text frame and waits until the client has taken it whole (its side has
    // acknowledged every byte). False as send_text is, and when the connection fails or is reset
    // before then (a client that left mid-frame) or the client takes nothing for kSendTimeout.
    // Where the socket cannot tell what the client took, a frame handed to it whole counts.
    bool send_text_taken(std::string_view text);

    // Sends a close frame (once); later sends answer false.
    void close(std::uint16_t code = 1000);

private:
    struct FrameHead;
    enum class Read { ok, ended, too_large };
    Read read_head(FrameHead& head);
    bool read_payload(const FrameHead& head, MessageBytes& into);
    bool read_exactly(char* out, std::size_t size);
    // Sends one frame; with `handed`, notes the mark of its last byte (handed_bytes) there, or
    // nothing when the socket cannot tell.
    bool send_frame(std::string_view payload, int flags, std::optional<std::uint64_t>* handed = nullptr);

    Poco::Net::StreamSocket raw_;                   // the connection's socket, that frames are read from
    std::unique_ptr<Poco::Net::WebSocket> socket_;  // frames are sent through it
    std::chrono::seconds idle_probe_;
    std::mutex send_mutex_;  // one frame at a time on the wire
    std::size_t max_message_bytes_ = kMaxMessageBytes;
    bool close_sent_ = false;
    bool broken_ = false;
};

}  // namespace irvo
