/*
 * Holds all the reads of one request to a shared deadline. start_request() sets it, receiveBytes()
 * polls for what is left of it before it reads, and end_request() removes it, after which reads go
 * straight to the Poco socket. The timed_out_ mark stays set until the next start_request(), so
 * request_timed_out() can still tell a late request once the exception has been handled.
 */
#include "common/http/connection_socket.h"

#include <poll.h>

#include <Poco/Exception.h>
#include <Poco/Net/Socket.h>

#include <algorithm>
#include <cerrno>

namespace irvo {

ConnectionSocketImpl::ConnectionSocketImpl(poco_socket_t fd) : Poco::Net::StreamSocketImpl(fd) {}

void ConnectionSocketImpl::start_request(std::chrono::milliseconds allowance) {
    deadline_ = Clock::now() + allowance;
    timed_out_ = false;
}

void ConnectionSocketImpl::end_request() {
    deadline_.reset();
}

int ConnectionSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    if (!deadline_) {
        return StreamSocketImpl::receiveBytes(buffer, length, flags);
    }
    // Bytes already waiting are read even past the deadline: only a wait for more is refused.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    pollfd watch{sockfd(), POLLIN, 0};
    int ready = 0;
    do {
        // A passed deadline gives a negative `left`, which poll would take as an endless wait; the
        // clamp makes it 0, a check that returns at once. The upper bound of one day, 86,400,000
        // ms, fits an int.
        ready = ::poll(&watch, 1, static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        timed_out_ = true;
        throw Poco::TimeoutException("The request did not arrive in time");
    }
    int received = 0;
    try {
        received = StreamSocketImpl::receiveBytes(buffer, length, flags);
    } catch (const Poco::TimeoutException&) {
        timed_out_ = true;
        throw;
    }
    // At 65,536 bytes a second, 4,096 bytes add 62.5 ms and a single byte about 15 microseconds.
    if (received > 0) {
        *deadline_ += std::chrono::nanoseconds(received * 1'000'000'000LL / kMinBytesPerSecond);
    }
    return received;
}

ConnectionSocketImpl* connection_socket(const Poco::Net::Socket& socket) {
    return dynamic_cast<ConnectionSocketImpl*>(socket.impl());
}

bool request_timed_out(const Poco::Net::Socket& socket) {
    const ConnectionSocketImpl* connection = connection_socket(socket);
    return connection != nullptr && connection->timed_out();
}

}  // namespace irvo
