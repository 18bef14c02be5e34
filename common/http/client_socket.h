#pragma once

namespace irvo {

// True when the peer of a connected socket has closed its side (or the connection failed).
// Looks without waiting and without taking bytes off the socket (MSG_PEEK), so data the
// client has already sent stays for the reader.
bool peer_has_closed(int socket_fd);

}  // namespace irvo
