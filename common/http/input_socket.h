#pragma once

#include <Poco/Net/StreamSocketImpl.h>

#include <string>

#include "common/http/connection_input.h"

namespace irvo {

// The socket that POCO's HTTP session and WebSocket read a connection through. A read gives first
// the request head the server has read and checked itself, replayed in canonical form for POCO's
// own parser, then the connection's bytes from its ConnectionInput, so POCO never parses what the
// client sent directly and never takes bytes that belong to the next request. Writes (the
// answers and WebSocket frames) and socket options go to the connection's socket. It does not own the descriptor: the connection's own
// socket closes it; closing this one shuts the connection down and lets go of the descriptor.
class InputSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    InputSocketImpl(ConnectionInput& input, poco_socket_t descriptor);

    // The next reads give `head` and nothing past it.
    void replay(std::string head);

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    using Poco::Net::StreamSocketImpl::sendBytes;
    // A write that runs out of the socket's send time-out (the client does not read), or fails
    // otherwise, ends the connection before the failure is raised: every later write fails at
    // once instead of waiting the time-out again (a response flushing its rest as it is
    // destroyed, say), and the close resets the connection rather than leave its unsent bytes
    // queued.
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    int available() override;
    bool poll(const Poco::Timespan& timeout, int mode) override;
    void close() override;

protected:
    ~InputSocketImpl() override;

private:
    ConnectionInput& input_;
    std::string replay_;
    std::size_t replayed_ = 0;
};

}  // namespace irvo
