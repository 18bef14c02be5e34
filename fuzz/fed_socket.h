#pragma once

// A connected stream socket whose reads give a fuzz input and then the end of the stream, as a
// client that sends those bytes and closes would. Writes to it fail (the peer is gone).

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace irvo::fuzz {

// Inputs longer than this are skipped: the whole input must fit in the socket's buffer.
inline constexpr std::size_t MAX_FED_BYTES = 64 * 1024;

inline std::optional<Poco::Net::StreamSocket> fed_socket(const std::uint8_t* data, std::size_t size) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (size > MAX_FED_BYTES || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return std::nullopt;
    }
    int buffer = 4 * MAX_FED_BYTES;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t got = ::write(fds[1], data + sent, size - sent);
        if (got <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(got);
    }
    ::close(fds[1]);
    return Poco::Net::StreamSocket(new Poco::Net::StreamSocketImpl(fds[0]));
}

}  // namespace irvo::fuzz
