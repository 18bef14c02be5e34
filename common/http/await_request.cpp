/*
 * Polls the client's socket and the pressure descriptor together, working out the deadline and the
 * grace period afresh on each turn. A timeout or an interrupted poll decides nothing by itself;
 * the next turn does.
 */
#include "common/http/await_request.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace irvo {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point end) {
    // Rounded up, since 0.4 ms cut to 0 would make poll return at once and the loop spin until the
    // deadline. The cap keeps the value within an int; a longer wait just takes another turn.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

}  // namespace

bool await_request(int socket_fd, int pressure_fd, std::chrono::milliseconds idle,
                   std::optional<Clock::time_point> accepted_at) {
    const Clock::time_point give_up = Clock::now() + idle;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= give_up) {
            return false;
        }
        const bool in_grace = accepted_at && now < *accepted_at + FRESH_CONNECTION_GRACE;
        pollfd watch[2] = {{socket_fd, POLLIN, 0}, {pressure_fd, POLLIN, 0}};
        // During the grace period the pressure descriptor is left out of the poll, as one that is
        // already readable would end each wait immediately.
        const int ready = ::poll(watch, in_grace ? 1 : 2,
                                 milliseconds_until(in_grace ? std::min(give_up, *accepted_at + FRESH_CONNECTION_GRACE)
                                                             : give_up));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // Tested before pressure, so a request that has arrived wins. Any event counts, hang-ups
        // and errors included.
        if (ready > 0 && watch[0].revents != 0) {
            return true;
        }
        if (ready > 0 && !in_grace && (watch[1].revents & POLLIN) != 0) {
            return false;  // others wait for a thread and this connection has nothing to send
        }
    }
}

}  // namespace irvo
