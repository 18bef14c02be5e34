#include "common/http/client_socket.h"

#include <poll.h>

namespace irvo {

PeerState peer_state(int socket_fd) {
    if (socket_fd < 0) {
        return PeerState::open;
    }
    pollfd watch{socket_fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&watch, 1, 0) <= 0) {
        return PeerState::open;
    }
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return PeerState::gone;
    }
    // Seen whatever bytes still wait before the peer's end.
    return (watch.revents & POLLRDHUP) != 0 ? PeerState::done_sending : PeerState::open;
}

}  // namespace irvo
