#include "common/http/request_head_loop.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/http/connection.h"
#include "common/http/connection_socket.h"
#include "common/http/connection_workers.h"
#include "common/json/json.h"
#include "common/log.h"

namespace irvo {
namespace {

using std::chrono::milliseconds;

// Deadlines are looked at no more often than this (and whenever the earliest one comes).
constexpr milliseconds kSweepEvery{100};
// How long an answered connection's remaining input is read and dropped before it closes.
constexpr milliseconds kLingerTime{1000};
// At most this many refused connections linger at once; the others close at once.
constexpr std::size_t kMaxLingeringRefusals = 256;

std::string answer_text(int status, const char* reason, const std::string& detail) {
    const std::string body = dumps_compact(nlohmann::ordered_json{{"detail", detail}});
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Sends an answer without waiting (it fits in the socket's buffer of a fresh or idle connection)
// and ends the server's side of the stream.
void send_final_answer(int fd, const std::string& text) {
    ssize_t sent = 0;
    do {
        sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    ::shutdown(fd, SHUT_WR);
}

// Reads and drops what the socket holds; false once the client has closed or the connection failed.
bool discard_waiting(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace

RequestHeadLoop::RequestHeadLoop(Poco::Net::ServerSocket listening, std::shared_ptr<ServerCore> core,
                                 int max_connections, ConnectionWorkers& workers)
    : listening_(std::move(listening)),
      core_(std::move(core)),
      max_connections_(max_connections),
      workers_(workers),
      events_("event loop"),
      reserve_(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    const int listening_fd = listening_.impl()->sockfd();
    ::fcntl(listening_fd, F_SETFL, ::fcntl(listening_fd, F_GETFL) | O_NONBLOCK);
    events_.watch(listening_fd);
}

RequestHeadLoop::~RequestHeadLoop() {
    stop();
}

void RequestHeadLoop::start() {
    thread_ = std::thread(&RequestHeadLoop::run, this);
}

void RequestHeadLoop::stop() {
    {
        std::lock_guard lock(returned_mutex_);
        stopped_ = true;
    }
    events_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    try {
        listening_.close();
    } catch (...) {
        // closed already
    }
    waiting_.clear();
    closing_.clear();
    std::lock_guard lock(returned_mutex_);
    returned_.clear();
}

void RequestHeadLoop::wait_again(std::unique_ptr<HttpConnection> connection) {
    {
        std::lock_guard lock(returned_mutex_);
        if (stopped_) {
            return;  // `connection` closes as it goes
        }
        returned_.push_back(std::move(connection));
    }
    events_.wake();
}

void RequestHeadLoop::run() {
    const int listening_fd = listening_.impl()->sockfd();
    std::array<epoll_event, 256> events{};
    for (;;) {
        {
            std::lock_guard lock(returned_mutex_);
            if (stopped_) {
                return;
            }
        }
        // Deadlines to look at, or accepting to take up again: the loop wakes by the earliest.
        const bool ticking = !waiting_.empty() || !closing_.empty() || accepting_paused_;
        int timeout = -1;
        if (ticking && next_sweep_ != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<milliseconds>(next_sweep_ - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
        }
        const int ready = events_.wait(events, timeout);
        if (ready < 0 && errno != EINTR) {
            log_line("[HTTP] event loop failed: " + std::string(std::generic_category().message(errno)));
            return;
        }
        try {
            for (int i = 0; i < ready; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (events_.take_wake(fd)) {
                    take_returned();
                } else if (fd == listening_fd) {
                    accept_new();
                } else if (waiting_.contains(fd)) {
                    take_input(fd);
                } else if (closing_.contains(fd)) {
                    drop_input(fd);
                }
            }
            const Clock::time_point now = Clock::now();
            if (now >= next_sweep_) {
                const Clock::time_point earliest = sweep(now);
                next_sweep_ = earliest == Clock::time_point::max() ? earliest : std::max(earliest, now + kSweepEvery);
                if (accepting_paused_) {
                    resume_accepting();
                }
            }
        } catch (const std::exception& error) {
            log_line(std::string("[HTTP] event loop: ") + error.what());
        }
    }
}

void RequestHeadLoop::accept_new() {
    const int listening_fd = listening_.impl()->sockfd();
    for (;;) {
        const int fd = ::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int failure = errno;
            if (failure == EINTR || failure == ECONNABORTED) {
                continue;
            }
            if ((failure == EMFILE || failure == ENFILE) && reserve_ && refuse_without_descriptor()) {
                continue;  // the next client in the backlog is told too
            }
            if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM) {
                // Clients wait in the backlog until a descriptor is free again; the loop tries
                // again on its next tick.
                events_.unwatch(listening_fd);
                accepting_paused_ = true;
                look_by(Clock::now() + kSweepEvery);
            }
            return;  // nothing more to accept now
        }
        if (core_->open_connections.load() >= max_connections_) {
            refuse(UniqueFd(fd));
            continue;
        }
        std::unique_ptr<HttpConnection> connection;
        try {
            // The socket owns the descriptor from here.
            connection = std::make_unique<HttpConnection>(Poco::Net::StreamSocket(new ConnectionSocketImpl(fd)), core_);
        } catch (...) {
            continue;  // the client left at once
        }
        hold(std::move(connection));
    }
}

bool RequestHeadLoop::refuse_without_descriptor() {
    // Give up the spare descriptor to take the client and tell it, close the client, and only
    // then take the spare back: it is the client's descriptor that has just come free.
    reserve_.reset();
    bool answered = false;
    {
        const UniqueFd client(::accept4(listening_.impl()->sockfd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client) {
            discard_waiting(client.get());
            send_final_answer(client.get(), answer_text(503, "Service Unavailable",
                                                        "Too many connections: no file descriptor is left"));
            answered = true;
        }
    }
    reserve_ = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    return answered;
}

void RequestHeadLoop::resume_accepting() {
    if (!reserve_) {
        reserve_ = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    events_.watch(listening_.impl()->sockfd());
    accepting_paused_ = false;
}

void RequestHeadLoop::refuse(UniqueFd socket) {
    discard_waiting(socket.get());
    send_final_answer(socket.get(), answer_text(503, "Service Unavailable",
                                                "Too many connections: the limit of this server is " +
                                                    std::to_string(max_connections_) + " at once"));
    if (closing_.size() >= kMaxLingeringRefusals) {
        return;
    }
    const int fd = socket.get();
    try {
        events_.watch(fd);
    } catch (...) {
        return;
    }
    closing_.emplace(fd, Closing{nullptr, std::move(socket), Clock::now() + kLingerTime});
    look_by(Clock::now() + kLingerTime);
}

void RequestHeadLoop::hold(std::unique_ptr<HttpConnection> connection) {
    const int fd = connection->fd();
    events_.watch(fd);
    look_by(connection->deadline());
    waiting_.emplace(fd, std::move(connection));
}

void RequestHeadLoop::look_by(Clock::time_point at) {
    next_sweep_ = std::min(next_sweep_, at);
}

void RequestHeadLoop::take_input(int fd) {
    const auto found = waiting_.find(fd);
    switch (found->second->take_input()) {
        case HttpConnection::Intake::waiting:
            look_by(found->second->deadline());  // a request that has begun has a time of its own
            return;
        case HttpConnection::Intake::closed:
            forget(fd);
            return;
        case HttpConnection::Intake::head_ready: {
            events_.unwatch(fd);
            std::unique_ptr<HttpConnection> connection = std::move(found->second);
            waiting_.erase(found);
            workers_.submit(std::move(connection));
            return;
        }
    }
}

void RequestHeadLoop::drop_input(int fd) {
    const auto found = closing_.find(fd);
    if (!discard_waiting(fd)) {
        events_.unwatch(fd);
        closing_.erase(found);
    }
}

void RequestHeadLoop::take_returned() {
    std::vector<std::unique_ptr<HttpConnection>> returned;
    {
        std::lock_guard lock(returned_mutex_);
        returned.swap(returned_);
    }
    for (std::unique_ptr<HttpConnection>& connection : returned) {
        hold(std::move(connection));
    }
}

RequestHeadLoop::Clock::time_point RequestHeadLoop::sweep(Clock::time_point now) {
    Clock::time_point earliest = Clock::time_point::max();
    std::vector<int> expired;
    for (const auto& [fd, connection] : waiting_) {
        if (now >= connection->deadline()) {
            expired.push_back(fd);
        } else {
            earliest = std::min(earliest, connection->deadline());
        }
    }
    for (const int fd : expired) {
        const auto found = waiting_.find(fd);
        if (!found->second->request_begun()) {
            forget(fd);  // rested past its wait: closed without a word
            continue;
        }
        send_final_answer(fd, answer_text(408, "Request Timeout", "Request Timeout"));
        closing_.emplace(fd, Closing{std::move(found->second), UniqueFd(), now + kLingerTime});
        waiting_.erase(found);
    }
    expired.clear();
    for (const auto& [fd, closing] : closing_) {
        if (now >= closing.until) {
            expired.push_back(fd);
        } else {
            earliest = std::min(earliest, closing.until);
        }
    }
    for (const int fd : expired) {
        events_.unwatch(fd);
        closing_.erase(fd);
    }
    if (accepting_paused_) {
        earliest = std::min(earliest, now + kSweepEvery);
    }
    return earliest;
}

void RequestHeadLoop::forget(int fd) {
    events_.unwatch(fd);
    waiting_.erase(fd);
}

}  // namespace irvo
