#include "common/http/connection_workers.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "common/heap/heap.h"
#include "common/http/connection.h"

namespace irvo {

ConnectionWorkers::ConnectionWorkers(int max_threads, int ready_threads, std::chrono::milliseconds idle, Serve serve)
    : max_threads_(max_threads < 1 ? 1 : max_threads),
      ready_threads_(std::clamp(ready_threads, 0, max_threads_)),
      idle_time_(idle),
      serve_(std::move(serve)) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < ready_threads_ && start_thread(); ++i) {
    }
}

ConnectionWorkers::~ConnectionWorkers() {
    stop();
}

void ConnectionWorkers::submit(std::unique_ptr<HttpConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;  // `connection` closes as it goes
        }
        queue_.push_back(std::move(connection));
        if (static_cast<int>(queue_.size()) > idle_ && static_cast<int>(running_.size()) < max_threads_) {
            if (!start_thread()) {
                // No thread could start: a running one takes the connection when it is free.
                if (running_.empty()) {
                    queue_.pop_back();  // no thread will ever take it: it closes as it goes
                    all_ended_.notify_all();
                } else {
                    work_arrived_.notify_one();
                }
            }
        } else {
            work_arrived_.notify_one();
        }
    }
    join_finished();
}

bool ConnectionWorkers::start_thread() {
    const auto self = running_.emplace(running_.end());
    try {
        *self = std::thread(&ConnectionWorkers::work, this, self);
        return true;
    } catch (...) {
        running_.erase(self);
        return false;
    }
}

void ConnectionWorkers::work(std::list<std::thread>::iterator self) {
    pthread_setname_np(pthread_self(), "http-worker");  // told apart in /proc and debuggers
    for (;;) {
        std::unique_lock lock(mutex_);
        ++idle_;
        const auto has_work = [this] { return stopping_ || !queue_.empty(); };
        if (static_cast<int>(running_.size()) <= ready_threads_) {
            work_arrived_.wait(lock, has_work);  // one of the ready threads: it stays, and sleeps
        } else {
            work_arrived_.wait_for(lock, idle_time_, has_work);
        }
        --idle_;
        if (queue_.empty() && !stopping_ && static_cast<int>(running_.size()) <= ready_threads_) {
            continue;  // the threads beyond the ready ones have ended meanwhile: this one stays
        }
        if (queue_.empty()) {
            // Nothing came for a while, or the server stops: this thread ends.
            const bool idle = !stopping_;
            // The last thread of a burst to end joins those that ended before it, so that their
            // stacks go too, before the heap is given back.
            std::vector<std::thread> ended;
            if (idle && static_cast<int>(running_.size()) - 1 <= ready_threads_) {
                ended.swap(finished_);
            }
            finished_.push_back(std::move(*self));
            running_.erase(self);
            if (running_.empty()) {
                all_ended_.notify_all();
            }
            lock.unlock();
            for (std::thread& thread : ended) {
                thread.join();
            }
            if (idle && !ended.empty()) {
                // A burst is over: what its requests used and freed goes back to the system too.
                release_heap_after_burst();
            }
            return;
        }
        std::unique_ptr<HttpConnection> connection = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            serve_(std::move(connection));
        } catch (...) {
            // a connection's failure ends that connection only
        }
    }
}

void ConnectionWorkers::join_finished() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(finished_);
    }
    for (std::thread& thread : ended) {
        thread.join();
    }
}

void ConnectionWorkers::stop() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        work_arrived_.notify_all();
        all_ended_.wait(lock, [this] { return running_.empty(); });
    }
    join_finished();
}

}  // namespace irvo
