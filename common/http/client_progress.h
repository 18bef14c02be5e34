#pragma once

#include <chrono>
#include <cstdint>

namespace irvo {

// Whether a client takes the bytes of its answer. The bytes handed to its socket, less those the
// socket still queues (not sent, or sent and not yet acknowledged), are the bytes the client has
// taken: the queue shrinks as the client reads, however slowly, while the socket is reported
// writable again only once a good part of its buffer has drained. A client that takes no byte
// for the stall limit has stalled; one that takes any, however few, has not.
class ClientProgress {
public:
    using Clock = std::chrono::steady_clock;

    // `handed`: every byte handed to the socket `fd` so far (by the caller's own count). The stall
    // limit runs from now.
    ClientProgress(int fd, std::chrono::milliseconds stall_limit, std::uint64_t handed,
                   Clock::time_point now = Clock::now());

    // Looks at the socket's queue: when the client has taken bytes since the last look, the stall
    // limit runs from `now` again. True once the client has taken nothing for the stall limit.
    bool stalled(std::uint64_t handed, Clock::time_point now = Clock::now());

private:
    std::int64_t taken(std::uint64_t handed) const;

    int fd_;
    std::chrono::milliseconds stall_limit_;
    std::int64_t taken_;  // handed less queued at the last look; only its growth counts
    Clock::time_point deadline_;
};

}  // namespace irvo
