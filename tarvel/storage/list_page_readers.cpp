#include <exception>
#include <string>
#include <utility>

#include "common/log.h"
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListPageReaders::ListPageReaders(int threads) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back(&ListPageReaders::run, this);
    }
}

void ListPageReaders::submit(std::function<void()> job, bool urgent) {
    {
        std::lock_guard lock(mutex_);
        (urgent ? urgent_ : jobs_).push_back(std::move(job));
    }
    job_added_.notify_one();
}

void ListPageReaders::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            job_added_.wait(lock, [this] { return !urgent_.empty() || !jobs_.empty(); });
            std::deque<std::function<void()>>& line = urgent_.empty() ? jobs_ : urgent_;
            job = std::move(line.front());
            line.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            log_line(std::string("[DB] a message list page failed: ") + error.what());
        } catch (...) {
            log_line("[DB] a message list page failed");
        }
    }
}

}  // namespace irvo::storage
