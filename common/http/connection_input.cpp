/*
 * Buffers a connection's incoming bytes in one fixed block, where begin_ to end_ marks what has
 * arrived but is not yet consumed. receive_waiting adds to it without blocking and head_ready
 * judges whether a head can be parsed. read_some and read_line then consume from the same block,
 * and go to the socket, under its receive time-out, once the block runs out.
 */
#include "common/http/connection_input.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace irvo {
namespace {

// The buffer a connection's request heads and small reads are read into, and the most one read
// straight into the caller's memory (a body) takes from the socket at once.
constexpr std::size_t kInputBufferBytes = 16384;
constexpr std::size_t kLargestReceiveBytes = 1 << 20;

}  // namespace

ConnectionInput::ConnectionInput(Poco::Net::StreamSocket socket)
    : socket_(std::move(socket)), buffer_(kInputBufferBytes) {}

void ConnectionInput::compact() {
    // Bytes move only when the tail has no room left, so most calls copy nothing. Offsets and
    // pointers into the buffer do not survive this call.
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
}

bool ConnectionInput::fill() {
    compact();
    const int got = socket_.receiveBytes(buffer_.data() + end_, static_cast<int>(buffer_.size() - end_));
    if (got <= 0) {
        return false;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
}

bool ConnectionInput::receive_waiting() {
    compact();
    while (end_ < buffer_.size()) {
        const ssize_t got =
            ::recv(socket_.impl()->sockfd(), buffer_.data() + end_, buffer_.size() - end_, MSG_DONTWAIT);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Only an empty queue means the connection is still open; zero (the peer's end) and other
        // errors give false. Bytes received before that stay buffered, so a whole head may be
        // there even then.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool ConnectionInput::head_ready() const {
    // A full buffer counts as ready even without a blank line: receive_waiting could add nothing
    // more, so waiting would never complete the head.
    if (begin_ == 0 && end_ == buffer_.size()) {
        return true;
    }
    const std::string_view bytes(buffer_.data() + begin_, end_ - begin_);
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
        return false;
    }
    for (std::size_t line_end = bytes.find('\n', start); line_end != std::string_view::npos;
         line_end = bytes.find('\n', line_end + 1)) {
        // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the second LF is followed by "\r\n", which ends
        // the head.
        const std::string_view rest = bytes.substr(line_end + 1);
        if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
            return true;
        }
    }
    return false;
}

std::size_t ConnectionInput::read_some(char* out, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    if (!has_buffered()) {
        if (size >= buffer_.size()) {
            // Large reads (bodies) go straight to the caller.
            const int got = socket_.receiveBytes(out, static_cast<int>(std::min(size, kLargestReceiveBytes)));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        if (!fill()) {
            return 0;
        }
    }
    const std::size_t taken = std::min(size, end_ - begin_);
    std::memcpy(out, buffer_.data() + begin_, taken);
    begin_ += taken;
    return taken;
}

std::optional<std::string> ConnectionInput::read_line(std::size_t max) {
    std::string line;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        const std::size_t taken = end != nullptr ? static_cast<std::size_t>(end - start) : end_ - begin_;
        // One byte more than `max` may be the CR of the line's end.
        if (line.size() + taken > max + 1) {
            begin_ += taken;
            throw LineTooLong();
        }
        line.append(start, taken);
        begin_ += taken;
        if (end != nullptr) {
            ++begin_;
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            // With max 10, ten characters and a CR pass the check above and fit here; eleven
            // characters without a CR pass above but are refused here.
            if (line.size() > max) {
                throw LineTooLong();
            }
            return line;
        }
        if (!fill()) {
            return std::nullopt;
        }
    }
}

}  // namespace irvo
