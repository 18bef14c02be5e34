#pragma once

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "tests/support/free_port.h"

namespace irvo::test {

// A port on 127.0.0.1 where another program listens, for as long as the object lives.
struct TakenPort {
    Poco::Net::ServerSocket socket{Poco::Net::SocketAddress("127.0.0.1", free_port())};
    int port() const { return socket.address().port(); }
};

}  // namespace irvo::test
