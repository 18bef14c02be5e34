#pragma once

#include <chrono>
#include <optional>

namespace irvo {

// How long a new connection may take to send its request before it gives way to others.
inline constexpr std::chrono::milliseconds FRESH_CONNECTION_GRACE{250};

// Waits, on a connection that holds one of the server's threads, for the first byte of its next
// request. True when something arrived (or the client closed: the reader tells which). False
// when the connection should close instead: nothing came within `idle`, or `pressure_fd` became
// readable (connections wait for a thread) while this one had nothing to send. A new connection
// (`accepted_at` given) first gets FRESH_CONNECTION_GRACE from its accept to send its request.
bool await_request(int socket_fd, int pressure_fd, std::chrono::milliseconds idle,
                   std::optional<std::chrono::steady_clock::time_point> accepted_at);

}  // namespace irvo
