#pragma once

#include <Poco/Net/StreamSocket.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace irvo {

// The bytes one client connection sends, as the server reads them: request heads line by line,
// then their bodies, through one buffer, so that whatever the client sent ahead (a pipelined
// request, a first WebSocket frame) waits here for its reader.
class ConnectionInput {
public:
    explicit ConnectionInput(Poco::Net::StreamSocket socket);

    // Up to `size` bytes: those already buffered, else what one receive from the socket brings.
    // 0 once the client has closed its side. Throws Poco::TimeoutException when nothing arrives
    // within the socket's receive time-out and Poco::Net::NetException when the connection fails.
    std::size_t read_some(char* out, std::size_t size);

    // One line without its end (CR LF, or a lone LF); nullopt when the input ends first. Throws
    // LineTooLong, having consumed the line's first bytes, when it holds more than `max` bytes.
    std::optional<std::string> read_line(std::size_t max);

    bool has_buffered() const { return begin_ < end_; }

    // For the server's event loop: takes what the socket holds now, without waiting. False once
    // the client has closed its side or the connection failed; true otherwise, also when nothing
    // was waiting or the buffer is full.
    bool receive_waiting();

    // True when the buffer holds a whole request head (up to its empty line, after any empty
    // lines before the request line), or is full without one: either way a reader can go on.
    bool head_ready() const;

    class LineTooLong : public std::exception {
    public:
        const char* what() const noexcept override { return "line too long"; }
    };

private:
    bool fill();     // false once the client has closed
    void compact();  // moves the unread bytes to the front of the buffer

    Poco::Net::StreamSocket socket_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // the unread bytes are buffer_[begin_, end_)
    std::size_t end_ = 0;
};

}  // namespace irvo
