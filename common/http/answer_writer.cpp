#include "common/http/answer_writer.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/http/connection.h"
#include "common/http/pending_answer.h"
#include "common/log.h"

namespace irvo {
namespace {

using std::chrono::milliseconds;

// How often stalled connections are looked for.
constexpr milliseconds kSweepEvery{250};
// At most this many bytes go to one connection before the others get their turn.
constexpr std::uint64_t kTurnBytes = 1ULL << 20;

// The stall limit of a connection's answer.
milliseconds limit_of(const PendingAnswer* answer, milliseconds fallback) {
    return answer == nullptr ? fallback : answer->stall_limit().value_or(fallback);
}

}  // namespace

AnswerWriter::AnswerWriter(milliseconds stall_limit, Written written)
    : stall_limit_(stall_limit), written_(std::move(written)), events_("answer writer") {}

AnswerWriter::~AnswerWriter() {
    stop();
}

void AnswerWriter::start() {
    thread_ = std::thread(&AnswerWriter::run, this);
}

void AnswerWriter::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    events_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    held_.clear();
    // Closed outside the lock: an answer's end stops its ReadySignal's listener, and that
    // signal's lock is held while the listener takes this one.
    std::vector<std::unique_ptr<HttpConnection>> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(new_);
        resumed_.clear();
    }
    closing.clear();
}

void AnswerWriter::write(std::unique_ptr<HttpConnection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            new_.push_back(std::move(connection));
        }
    }
    if (connection) {
        // Stopped: it closes here, outside the lock (see stop).
        connection.reset();
        return;
    }
    events_.wake();
}

void AnswerWriter::run() {
    std::array<epoll_event, 256> events{};
    Clock::time_point next_sweep = Clock::now() + kSweepEvery;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
        }
        const int ready = events_.wait(events, held_.empty() ? -1 : static_cast<int>(kSweepEvery.count()));
        if (ready < 0 && errno != EINTR) {
            log_line("[HTTP] answer writer failed: " + std::string(std::generic_category().message(errno)));
            // Later answers close at once rather than wait on a writer that is gone.
            std::vector<std::unique_ptr<HttpConnection>> closing;
            {
                std::lock_guard lock(mutex_);
                stopped_ = true;
                closing.swap(new_);
                resumed_.clear();
            }
            closing.clear();  // outside the lock, as in stop
            held_.clear();
            return;
        }
        try {
            for (int i = 0; i < ready; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (events_.take_wake(fd)) {
                    take_new();
                    take_resumed();
                } else if (held_.contains(fd)) {
                    send_to(fd);
                }
            }
            const Clock::time_point now = Clock::now();
            if (now >= next_sweep) {
                sweep(now);
                next_sweep = now + kSweepEvery;
            }
        } catch (const std::exception& error) {
            log_line(std::string("[HTTP] answer writer: ") + error.what());
        }
    }
}

void AnswerWriter::take_new() {
    std::vector<std::unique_ptr<HttpConnection>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(new_);
    }
    for (std::unique_ptr<HttpConnection>& connection : taken) {
        const int fd = connection->fd();
        if (!events_.add(fd, EPOLLOUT)) {
            continue;  // cannot be watched: it closes as it goes
        }
        const PendingAnswer* answer = connection->answer_rest();
        const std::uint64_t handed = answer == nullptr ? 0 : answer->handed();
        held_.emplace(fd, Held{std::move(connection), ClientProgress(fd, limit_of(answer, stall_limit_), handed)});
    }
}

void AnswerWriter::take_resumed() {
    std::vector<int> resumed;
    {
        std::lock_guard lock(mutex_);
        resumed.swap(resumed_);
    }
    for (const int fd : resumed) {
        const auto found = held_.find(fd);
        if (found == held_.end() || !found->second.resting) {
            continue;  // a notice for an answer that went on already
        }
        Held& held = found->second;
        const PendingAnswer* answer = held.connection->answer_rest();
        if (!events_.add(fd, EPOLLOUT)) {
            drop(fd, true);
            continue;
        }
        held.resting = false;
        // The client's stall limit runs again from now: the wait was the server's.
        held.progress = ClientProgress(fd, limit_of(answer, stall_limit_), answer == nullptr ? 0 : answer->handed());
    }
}

// Unwatches a connection whose answer waits for its body's maker, until the maker says it has more.
void AnswerWriter::rest(int fd, Held& held) {
    events_.unwatch(fd);
    held.resting = true;
    held.connection->answer_rest()->when_ready([this, fd] {
        {
            std::lock_guard lock(mutex_);
            resumed_.push_back(fd);
        }
        events_.wake();
    });
}

void AnswerWriter::send_to(int fd) {
    Held& held = held_.at(fd);
    PendingAnswer* answer = held.connection->answer_rest();
    const PendingAnswer::Progress progress =
        answer == nullptr ? PendingAnswer::Progress::done : answer->send_some(fd, kTurnBytes);
    switch (progress) {
        case PendingAnswer::Progress::blocked:
            return;  // the sweep looks at what the client takes
        case PendingAnswer::Progress::resting:
            rest(fd, held);
            return;
        case PendingAnswer::Progress::failed:
            drop(fd, true);
            return;
        case PendingAnswer::Progress::done: {
            std::unique_ptr<HttpConnection> connection = std::move(held.connection);
            drop(fd, false);
            connection->answer_written();
            written_(std::move(connection));
            return;
        }
    }
}

void AnswerWriter::sweep(Clock::time_point now) {
    std::vector<int> stalled;
    for (auto& [fd, held] : held_) {
        if (held.resting) {
            continue;
        }
        const PendingAnswer* answer = held.connection->answer_rest();
        if (held.progress.stalled(answer == nullptr ? 0 : answer->handed(), now)) {
            stalled.push_back(fd);
        }
    }
    for (const int fd : stalled) {
        drop(fd, true);
    }
}

void AnswerWriter::drop(int fd, bool reset) {
    events_.unwatch(fd);
    const auto found = held_.find(fd);
    if (reset && found->second.connection) {
        // The answer cannot be finished: the connection is reset rather than closed, so that its
        // unsent bytes do not stay queued in the system after it.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    held_.erase(found);
}

}  // namespace irvo
