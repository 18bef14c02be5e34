#pragma once

#include <Poco/Net/StreamSocketImpl.h>

#include <chrono>
#include <optional>

namespace Poco::Net {
class Socket;
}

namespace irvo {

// The socket of a connection the server accepted. While a request is being read, its reads run
// against one deadline that starts with the request's first byte and covers the head and the
// body together, so a client that sends a byte now and then cannot keep the connection (and its
// thread) past it. The server's own thread is the only one that reads through it.
class ConnectionSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    using Clock = std::chrono::steady_clock;

    // Each byte received moves the deadline on by the time it takes at this pace, so that a large
    // upload at a sound pace is not cut; a trickle gains next to nothing.
    static constexpr long long kMinBytesPerSecond = 64 * 1024;

    explicit ConnectionSocketImpl(poco_socket_t fd);

    // A request starts: its head and body have `allowance` (and the pace bonus) from now.
    void start_request(std::chrono::milliseconds allowance);
    // The request has been read (or the connection now carries a WebSocket): reads wait as long
    // as the socket's own receive time-out says.
    void end_request();
    // A read of the current request failed for want of time.
    bool timed_out() const { return timed_out_; }

    using Poco::Net::StreamSocketImpl::receiveBytes;
    // Throws Poco::TimeoutException once the request's deadline has passed with nothing to read.
    int receiveBytes(void* buffer, int length, int flags = 0) override;

protected:
    ~ConnectionSocketImpl() override = default;

private:
    std::optional<Clock::time_point> deadline_;
    bool timed_out_ = false;
};

// The connection socket behind `socket`, or null for another kind of socket.
ConnectionSocketImpl* connection_socket(const Poco::Net::Socket& socket);

// True when the request read through `socket` ran out of time.
bool request_timed_out(const Poco::Net::Socket& socket);

}  // namespace irvo
