#pragma once

#include <Poco/Net/StreamSocket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace irvo {

// The live connections of a server, so that stopping it can wake every thread that waits on a
// client (a kept-alive connection, a WebSocket, a stream).
class ConnectionRegistry {
public:
    // Registers a connection; nothing when the server is stopping.
    std::optional<std::uint64_t> enter(const Poco::Net::StreamSocket& socket);
    void leave(std::uint64_t id);

    bool stopping() const { return stopping_.load(); }

    // Refuses new connections and shuts down every live one.
    void stop_all();

private:
    std::mutex mutex_;
    std::map<std::uint64_t, Poco::Net::StreamSocket> live_;
    std::uint64_t next_id_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace irvo
