#pragma once

// What the peer of a TCP connection has acknowledged: the bytes its side has received.

#include <chrono>
#include <cstdint>
#include <optional>

namespace irvo {

// Every byte handed to the TCP socket `fd` so far, as a mark to wait for with
// wait_until_acknowledged: the bytes the peer has acknowledged and those the socket still
// queues. Nothing when the socket cannot tell (no TCP socket, or a kernel without the count).
std::optional<std::uint64_t> handed_bytes(int fd);

// Waits until the peer of `fd` has acknowledged every byte up to `handed` (a mark of
// handed_bytes). False when the connection fails or is reset before then (a peer that closed
// with bytes still on their way to it), or when the peer takes nothing for `stall_limit`.
bool wait_until_acknowledged(int fd, std::uint64_t handed, std::chrono::milliseconds stall_limit);

}  // namespace irvo
