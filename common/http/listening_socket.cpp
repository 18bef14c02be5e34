/*
 * Replaces the accept step of POCO's server socket, so that each accepted descriptor is wrapped in
 * the server's own connection type.
 */
#include "common/http/listening_socket.h"

#include <sys/socket.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/SocketAddress.h>

#include <cerrno>

#include "common/http/connection_socket.h"

namespace irvo {
namespace {

class AcceptingSocketImpl : public Poco::Net::ServerSocketImpl {
public:
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& client) override {
        if (sockfd() == POCO_INVALID_SOCKET) {
            throw Poco::Net::InvalidSocketException();
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int fd = -1;
        do {
            // accept4 overwrites the length with the size of the peer's address, so every retry
            // after a signal sets it to the full buffer again.
            length = sizeof address;
            // The close-on-exec flag is set as the descriptor is created, leaving no moment when
            // another thread's fork and exec could inherit it.
            fd = ::accept4(sockfd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error();  // throws the exception that matches errno
            throw Poco::Net::NetException("accept failed");
        }
        client = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        return new ConnectionSocketImpl(fd);
    }

protected:
    ~AcceptingSocketImpl() override = default;
};

}  // namespace

// The base socket takes over the new implementation and releases it by reference count.
ListeningSocket::ListeningSocket() : Poco::Net::ServerSocket(new AcceptingSocketImpl, true) {}

}  // namespace irvo
