#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace irvo {

class HttpConnection;

// The threads that serve connections whose request heads have arrived. `ready_threads` of them
// start at once and stay, waiting without waking, so that the first clients of a burst find them;
// beyond those a thread starts when work comes and none is free, up to `max_threads`, and one that
// has had nothing to do for `idle` ends, so the threads of a burst do not stay, and the memory the
// burst freed goes back to the system as they end. Connections beyond what the threads can take
// wait in order.
class ConnectionWorkers {
public:
    using Serve = std::function<void(std::unique_ptr<HttpConnection>)>;

    // `serve` runs on a worker thread for each connection handed over; it must not throw.
    ConnectionWorkers(int max_threads, int ready_threads, std::chrono::milliseconds idle, Serve serve);
    ~ConnectionWorkers();
    ConnectionWorkers(const ConnectionWorkers&) = delete;
    ConnectionWorkers& operator=(const ConnectionWorkers&) = delete;

    // Hands a connection over; once stopping, closes it instead.
    void submit(std::unique_ptr<HttpConnection> connection);
    // Serves what was handed over, then ends every thread and waits for them.
    void stop();

private:
    // Starts a thread; the caller holds `mutex_`. False when none could start.
    bool start_thread();
    void work(std::list<std::thread>::iterator self);
    void join_finished();

    const int max_threads_;
    const int ready_threads_;
    const std::chrono::milliseconds idle_time_;
    const Serve serve_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable work_arrived_;
    std::condition_variable all_ended_;
    std::deque<std::unique_ptr<HttpConnection>> queue_;
    std::list<std::thread> running_;
    std::vector<std::thread> finished_;  // threads that ended, to be joined
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace irvo
