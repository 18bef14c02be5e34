#include "common/http/input_socket.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace irvo {

InputSocketImpl::InputSocketImpl(ConnectionInput& input, poco_socket_t descriptor)
    : Poco::Net::StreamSocketImpl(descriptor), input_(input) {}

InputSocketImpl::~InputSocketImpl() {
    reset();  // the descriptor is the connection's to close
}

void InputSocketImpl::replay(std::string head) {
    replay_ = std::move(head);
    replayed_ = 0;
}

int InputSocketImpl::receiveBytes(void* buffer, int length, int) {
    if (length <= 0) {
        return 0;
    }
    if (replayed_ < replay_.size()) {
        const std::size_t taken = std::min(replay_.size() - replayed_, static_cast<std::size_t>(length));
        std::memcpy(buffer, replay_.data() + replayed_, taken);
        replayed_ += taken;
        return static_cast<int>(taken);
    }
    return static_cast<int>(input_.read_some(static_cast<char*>(buffer), static_cast<std::size_t>(length)));
}

int InputSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    try {
        return Poco::Net::StreamSocketImpl::sendBytes(buffer, length, flags);
    } catch (const Poco::Exception&) {
        // Run out of the send time-out (POCO tells it as a time-out or as a write that would
        // block), or failed otherwise: either way the connection is over.
        try {
            setLinger(true, 0);
            shutdown();
        } catch (...) {
            // the connection failed otherwise as well
        }
        throw;
    }
}

int InputSocketImpl::available() {
    if (replayed_ < replay_.size() || input_.has_buffered()) {
        return 1;
    }
    return Poco::Net::StreamSocketImpl::available();
}

bool InputSocketImpl::poll(const Poco::Timespan& timeout, int mode) {
    if ((mode & SELECT_READ) != 0 && (replayed_ < replay_.size() || input_.has_buffered())) {
        return true;
    }
    return Poco::Net::StreamSocketImpl::poll(timeout, mode);
}

void InputSocketImpl::close() {
    // Whoever closes the socket (a WebSocket that ends) ends the connection; the descriptor
    // itself stays open until the connection's own socket goes.
    if (initialized()) {
        try {
            shutdown();
        } catch (...) {
            // the client has gone already
        }
    }
    reset();
}

}  // namespace irvo
