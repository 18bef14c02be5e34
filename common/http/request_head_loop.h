#pragma once

#include <Poco/Net/ServerSocket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/files/files.h"
#include "common/http/wakeable_epoll.h"

namespace irvo {

class ConnectionWorkers;
class HttpConnection;
struct ServerCore;

// The server's event loop: one thread that accepts connections and holds every connection that
// waits for a request head (a new one, a kept-alive one between requests, a client still sending
// its head), reading what arrives without waiting, so that a waiting connection takes no thread.
// A connection whose head is complete goes to the workers; they give it back when it waits again.
//
// A connection that rests past its wait (the request time-out for a new connection, the
// keep-alive time between requests) is closed; one whose request has begun but not arrived
// within the request time-out is answered 408 "Request Timeout". At most `max_connections` are
// open at once: the next ones are answered 503 with the limit named and closed, and so are
// connections the process has no descriptor left for.
class RequestHeadLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the listening socket; throws std::system_error when the loop's descriptors cannot be made.
    RequestHeadLoop(Poco::Net::ServerSocket listening, std::shared_ptr<ServerCore> core, int max_connections,
                    ConnectionWorkers& workers);
    ~RequestHeadLoop();
    RequestHeadLoop(const RequestHeadLoop&) = delete;
    RequestHeadLoop& operator=(const RequestHeadLoop&) = delete;

    void start();
    // Stops accepting, closes the connections it holds and ends its thread.
    void stop();

    // A worker gives a connection back to wait for its next request (or the rest of its head).
    // Any thread may call; once the loop has stopped, the connection is closed.
    void wait_again(std::unique_ptr<HttpConnection> connection);

private:
    // A connection that was answered by the loop itself (408, 503): what the client still sends
    // is read and dropped for a moment, so that closing does not reset the answer away.
    struct Closing {
        std::unique_ptr<HttpConnection> connection;  // or, for a refused connection, only:
        UniqueFd refused;
        Clock::time_point until;
    };

    void run();
    void accept_new();
    // No descriptor is left: answers the next client in the backlog 503 through the spare one.
    // False when there was none to answer.
    bool refuse_without_descriptor();
    void resume_accepting();
    void refuse(UniqueFd socket);
    void hold(std::unique_ptr<HttpConnection> connection);
    void take_input(int fd);
    void drop_input(int fd);
    void take_returned();
    // Ends what rested past its deadline; answers the earliest deadline left (max when none).
    Clock::time_point sweep(Clock::time_point now);
    // The loop wakes by `at` to look at deadlines.
    void look_by(Clock::time_point at);
    void forget(int fd);

    Poco::Net::ServerSocket listening_;
    std::shared_ptr<ServerCore> core_;
    const int max_connections_;
    ConnectionWorkers& workers_;
    WakeableEpoll events_;  // woken for connections given back, or the stop
    UniqueFd reserve_;  // a spare descriptor, given up to answer a client when none is left
    // Set while no descriptor is left to accept with: the listening socket is not watched (it
    // would wake the loop at once, again and again) until the loop's next tick tries again.
    bool accepting_paused_ = false;
    std::thread thread_;

    // Only the loop's thread touches these three.
    std::unordered_map<int, std::unique_ptr<HttpConnection>> waiting_;
    std::unordered_map<int, Closing> closing_;
    // When the loop next looks at deadlines: the earliest it knows of, so that it does not wake
    // on a tick while connections rest.
    Clock::time_point next_sweep_ = Clock::time_point::max();

    std::mutex returned_mutex_;  // guards returned_ and stopped_
    std::vector<std::unique_ptr<HttpConnection>> returned_;
    bool stopped_ = false;
};

}  // namespace irvo
