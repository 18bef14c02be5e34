#include "common/http/chunked_stream_writer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/http/client_progress.h"
#include "common/http/request.h"

namespace irvo {
namespace {

// The limits a writer is given are the server's: `held_limit` is kStreamHeldBytes
// (response_sender.cpp), `stall_limit` the shorter of ServerOptions::stream_stall_timeout and
// send_timeout (server.h).

// Bytes already sent are dropped from the front of what is held once they reach this much and at
// least half of it, so that holding costs no more than twice the held limit and no byte is moved
// more than a few times, however large one chunk is.
constexpr std::size_t kDropSentAt = 64 * 1024;
// How often a producer that waits on its client looks at what the client has taken.
constexpr std::chrono::milliseconds kLookEvery{100};

}  // namespace

ChunkedStreamWriter::ChunkedStreamWriter(int fd, const Request& request, std::string head, StreamFraming framing,
                                         std::size_t held_limit, std::chrono::milliseconds stall_limit)
    : fd_(fd),
      request_(request),
      framing_(framing),
      held_limit_(held_limit),
      stall_limit_(stall_limit),
      sender_(fd),
      held_(std::move(head)) {
    if (!send_waiting()) {
        gone_ = true;
    }
}

void ChunkedStreamWriter::write(std::string_view chunk) {
    if (chunk.empty()) {
        return;  // an empty chunk would end the chunked body
    }
    if (client_gone()) {
        throw ClientDisconnected();
    }
    append_framed(held_, chunk, framing_);
    if (!send_waiting()) {
        gone_ = true;
        throw ClientDisconnected();
    }
    if (held() > held_limit_) {
        wait_until_held_within(held_limit_);
    }
}

bool ChunkedStreamWriter::client_gone() {
    if (!gone_) {
        gone_ = request_.client_gone();
    }
    return gone_;
}

std::string ChunkedStreamWriter::finish() {
    if (gone_) {
        throw ClientDisconnected();
    }
    append_body_end(held_, framing_);
    if (!send_waiting()) {
        gone_ = true;
        throw ClientDisconnected();
    }
    std::string rest = held_.substr(sent_);
    held_.clear();
    sent_ = 0;
    return rest;
}

void ChunkedStreamWriter::cut() {
    gone_ = true;
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // Shut both ways: the connection is done with in both directions, and the request's own test
    // for a client that has gone (Request::client_gone) answers true as well.
    ::shutdown(fd_, SHUT_RDWR);
}

bool ChunkedStreamWriter::send_waiting() {
    while (sent_ < held_.size()) {
        const ssize_t taken = sender_.send(std::string_view(held_).substr(sent_));
        if (taken > 0) {
            sent_ += static_cast<std::size_t>(taken);
            continue;
        }
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        if (taken < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        return false;
    }
    if (sent_ == held_.size()) {
        held_.clear();
        sent_ = 0;
    } else if (sent_ >= kDropSentAt && sent_ >= held_.size() / 2) {
        held_.erase(0, sent_);
        sent_ = 0;
    }
    return true;
}

void ChunkedStreamWriter::flush_after_failure() noexcept {
    if (gone_) {
        return;
    }
    try {
        if (send_waiting()) {
            wait_until_held_within(0);
        }
    } catch (...) {
        // the client stalled or went: nothing more reaches it
    }
}

void ChunkedStreamWriter::wait_until_held_within(std::size_t limit) {
    ClientProgress progress(fd_, stall_limit_, sender_.handed());
    const int look_every = static_cast<int>(std::min(kLookEvery, stall_limit_).count());
    while (held() > limit) {
        pollfd watch{fd_, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, look_every);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (ready > 0 && !send_waiting())) {
            gone_ = true;
            throw ClientDisconnected();
        }
        if (held() > limit && progress.stalled(sender_.handed())) {
            // Nothing taken for the whole stall limit: the client does not read.
            cut();
            throw ClientDisconnected();
        }
    }
}

}  // namespace irvo
