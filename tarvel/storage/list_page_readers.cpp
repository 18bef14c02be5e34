/*
 * Runs queued jobs on a pool of threads, from three lines served in strict order. submit() queues
 * a job and wakes one thread, run() takes the oldest job of the foremost line that has any, and
 * stop() empties the lines and joins the threads. A job is called with true on its turn and with
 * false when it is turned away.
 */
#include <exception>
#include <string>
#include <utility>

#include "common/log.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {
namespace {

// Exceptions end here, since one that left a thread's function would terminate the process.
void run_job(const ListPageReaders::Job& job, bool run) {
    try {
        job(run);
    } catch (const std::exception& error) {
        log_line(std::string("[DB] a message list page failed: ") + error.what());
    } catch (...) {
        log_line("[DB] a message list page failed");
    }
}

}  // namespace

ListPageReaders::ListPageReaders(int threads) : thread_count_(threads) {}

ListPageReaders::~ListPageReaders() { stop(); }

void ListPageReaders::submit(Job job, ListTurn turn) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            // Threads start with the first job, and again with the first one after a stop().
            if (threads_.empty()) {
                for (int i = 0; i < thread_count_; ++i) {
                    threads_.emplace_back(&ListPageReaders::run, this);
                }
            }
            std::deque<Job>& line = turn == ListTurn::opening_begun ? begun_
                                    : turn == ListTurn::opening     ? openings_
                                                                    : jobs_;
            line.push_back(std::move(job));
            // Emptied explicitly, so that a job still set below is one refused during a stop.
            job = nullptr;
        }
    }
    if (job) {
        run_job(job, false);
        return;
    }
    job_added_.notify_one();
}

void ListPageReaders::stop() {
    std::lock_guard one_stop(stop_mutex_);
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (std::deque<Job>* line : {&begun_, &openings_, &jobs_}) {
            for (Job& job : *line) dropped.push_back(std::move(job));
            line->clear();
        }
        // Taken out to be joined without mutex_, which run() needs in order to wake and see
        // stopping_.
        threads = std::move(threads_);
        threads_.clear();
    }
    job_added_.notify_all();
    for (const Job& job : dropped) run_job(job, false);
    for (std::thread& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    // Cleared only after the joins: sooner, a thread could miss the stop, wait on and never be
    // joined.
    stopping_ = false;
}

void ListPageReaders::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            job_added_.wait(lock,
                            [this] { return stopping_ || !begun_.empty() || !openings_.empty() || !jobs_.empty(); });
            if (stopping_) return;
            std::deque<Job>& line = !begun_.empty() ? begun_ : !openings_.empty() ? openings_ : jobs_;
            job = std::move(line.front());
            line.pop_front();
        }
        run_job(job, true);
    }
}

}  // namespace irvo::storage
