#include "common/http/client_socket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace irvo {

bool peer_has_closed(int socket_fd) {
    if (socket_fd < 0) {
        return false;
    }
    pollfd watch{socket_fd, POLLIN, 0};
    if (::poll(&watch, 1, 0) <= 0) {
        return false;
    }
    if ((watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return true;
    }
    char byte = 0;
    const ssize_t received = ::recv(socket_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (received == 0) {
        return true;
    }
    return received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

}  // namespace irvo
