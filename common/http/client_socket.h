#pragma once

namespace irvo {

// How the peer of a connected socket stands, looked at without waiting and without taking bytes
// off the socket, so data the client has already sent stays for the reader.
enum class PeerState {
    open,
    // The peer has shut its sending side: a half-close (it has said all it will and still reads)
    // or a close, which only a failed send can tell apart from it.
    done_sending,
    // The connection failed or was reset (or this side has shut it both ways).
    gone,
};
PeerState peer_state(int socket_fd);

}  // namespace irvo
