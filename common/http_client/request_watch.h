#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace irvo {

// Watches one outgoing request from a shared background thread: once its deadline has passed
// or its `cancelled` test answers true, the request's socket is shut down, so that whatever
// read or write the requesting thread is blocked in returns at once. The requesting thread then
// asks fired() why its call failed.
class RequestWatch {
public:
    enum class Fired { no, deadline, cancelled };

    // Watches nothing when there is neither a deadline nor a cancel test.
    RequestWatch(std::optional<std::chrono::steady_clock::time_point> deadline, std::function<bool()> cancelled);
    ~RequestWatch();
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    // From now on firing shuts this socket down (at once when the watch has fired already).
    void watch_socket(int socket_fd);
    // Forgets the socket; call it before the socket is closed.
    void release_socket();

    Fired fired() const;

    struct Entry;

private:
    std::unique_ptr<Entry> entry_;
};

}  // namespace irvo
