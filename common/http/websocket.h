#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Poco::Net {
class WebSocket;
}

namespace irvo {

class Request;

// An accepted WebSocket connection, handed to a WebSocket route's handler on the server thread
// that holds it. The handler reads on that thread; any thread may send.
class WebSocketConnection {
public:
    // Largest message accepted from the client, unless the handler sets its own.
    static constexpr int MAX_MESSAGE_BYTES = 64 * 1024 * 1024;

    WebSocketConnection(std::unique_ptr<Poco::Net::WebSocket> socket, const Request& request,
                        std::chrono::seconds idle_probe = std::chrono::seconds(30));
    ~WebSocketConnection();
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // The upgrade request (path, query and headers).
    const Request& request() const { return request_; }

    // The next message (text or binary, fragments joined). A ping is answered with a pong on the
    // way. Answers nothing once the client has closed, the connection failed, a message was too
    // large, the client stayed silent through two idle probes between frames (a ping after each
    // silent period), or stalled for an idle probe inside a frame.
    std::optional<std::string> receive_text();

    // Sets the largest message (and frame) accepted from now on; a larger one closes the
    // connection with status 1009. At most 2 GiB - 1.
    void set_max_message_bytes(std::uint64_t bytes);

    // Sends one text frame. False once the connection is gone or closed.
    bool send_text(std::string_view text);

    // Sends a close frame (once); later sends answer false.
    void close(std::uint16_t code = 1000);

private:
    bool send_frame(std::string_view payload, int flags);

    std::unique_ptr<Poco::Net::WebSocket> socket_;
    const Request& request_;
    std::chrono::seconds idle_probe_;
    std::mutex send_mutex_;  // one frame at a time on the wire
    std::size_t max_message_bytes_ = MAX_MESSAGE_BYTES;
    bool close_sent_ = false;
    bool broken_ = false;
};

}  // namespace irvo
