#pragma once

#include <Poco/Net/ServerSocket.h>

namespace irvo {

// The server's listening socket: every connection it accepts is a ConnectionSocketImpl (and is
// not inherited by child processes).
class ListeningSocket : public Poco::Net::ServerSocket {
public:
    ListeningSocket();
};

}  // namespace irvo
