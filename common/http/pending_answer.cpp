/*
 * Sends an answer over a socket in slices: head and body from memory first, then the file range,
 * then the pieces that more_ makes. Each send_some call goes on from memory_sent_ and
 * file_offset_, and stops when the budget is spent, the socket takes no more or no further bytes
 * are ready. New pieces are put into body_, so they travel the same path as the first body.
 */
#include "common/http/pending_answer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace irvo {
namespace {

// One sendfile call moves at most this much, so that a budget is kept to.
constexpr std::uint64_t kMaxFileStep = 1ULL << 20;

}  // namespace

// Without a file the range is empty, and an end before the start is raised to the start, so that
// the unsigned subtraction in left() cannot wrap.
PendingAnswer::PendingAnswer(std::string head, std::string body, std::shared_ptr<const UniqueFd> file,
                             std::uint64_t file_offset, std::uint64_t file_end)
    : head_(std::move(head)),
      body_(std::move(body)),
      file_(std::move(file)),
      file_offset_(file_offset),
      file_end_(file_ ? std::max(file_offset, file_end) : file_offset) {}

PendingAnswer::~PendingAnswer() {
    // The body's maker shares ready_ and may notify it after this answer is gone; the listener
    // must not run then.
    if (ready_) {
        ready_->stop_listening();
    }
}

void PendingAnswer::when_ready(std::function<void()> listener) {
    if (ready_) {
        ready_->listen(std::move(listener));
    }
}

std::uint64_t PendingAnswer::left() const {
    return head_.size() + body_.size() - memory_sent_ + (file_end_ - file_offset_);
}

bool PendingAnswer::make_more() {
    later_ = false;
    if (!more_ || left() > 0) {
        return false;
    }
    try {
        // A call that answers Made::some but appends nothing is simply repeated. Bytes that come
        // along with Made::later or Made::end are sent first.
        while (more_ && body_.empty()) {
            if (ready_) {
                // Cleared before more_ runs, not after: a notice that arrives during the call must
                // stay for when_ready.
                ready_->clear();  // a notice from before this call is answered by it
            }
            const Made made = more_(body_);
            if (made == Made::end) {
                more_ = nullptr;
            } else if (made == Made::later && body_.empty()) {
                later_ = true;
                break;
            }
        }
    } catch (...) {
        // What was made before the failure has gone out; the answer ends here, short.
        more_ = nullptr;
        // Whatever the failing call had already appended is dropped, not sent.
        body_.clear();
        ended_short_ = true;
    }
    return !body_.empty();
}

PendingAnswer::Progress PendingAnswer::send_some(int fd, std::uint64_t budget) {
    std::uint64_t sent_now = 0;
    while (sent_now < budget && (left() > 0 || make_more())) {
        const std::uint64_t allowed = budget - sent_now;
        ssize_t sent = 0;
        const std::size_t memory = head_.size() + body_.size();
        if (memory_sent_ < memory) {
            iovec parts[2];
            int count = 0;
            if (memory_sent_ < head_.size()) {
                parts[count++] = {head_.data() + memory_sent_, head_.size() - memory_sent_};
            }
            // With a head of 100 bytes and memory_sent_ at 130, the body goes on from its byte 30.
            const std::size_t body_sent = memory_sent_ > head_.size() ? memory_sent_ - head_.size() : 0;
            if (body_sent < body_.size()) {
                parts[count++] = {body_.data() + body_sent, body_.size() - body_sent};
            }
            // The budget bounds the last part given, not the first: a head always goes whole.
            std::uint64_t given = 0;
            for (int i = 0; i < count; ++i) {
                parts[i].iov_len = static_cast<std::size_t>(
                    std::min<std::uint64_t>(parts[i].iov_len, std::max<std::uint64_t>(allowed - given, 1)));
                given += parts[i].iov_len;
            }
            if (streamed_) {
                // The socket is first known here. A sender handed over through send_as_stream is
                // already in place and is kept.
                if (!stream_sender_) {
                    stream_sender_.emplace(fd);
                }
                sent = stream_sender_->send(parts, static_cast<std::size_t>(count));
            } else {
                msghdr message{};
                message.msg_iov = parts;
                message.msg_iovlen = static_cast<std::size_t>(count);
                // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of
                // a signal that would end the process.
                sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        } else if (file_offset_ < file_end_) {
            off_t offset = static_cast<off_t>(file_offset_);
            const std::uint64_t step = std::min({file_end_ - file_offset_, allowed, kMaxFileStep});
            // Given an offset, sendfile leaves the descriptor's own position alone, so answers
            // that share one open file do not disturb each other.
            sent = ::sendfile(fd, file_->get(), &offset, static_cast<std::size_t>(step));
            if (sent == 0) {
                return Progress::failed;  // the file was shortened while it was sent
            }
        }
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::blocked : Progress::failed;
        }
        const auto count = static_cast<std::uint64_t>(sent);
        sent_now += count;
        handed_ += count;
        if (memory_sent_ < memory) {
            memory_sent_ += static_cast<std::size_t>(count);
            if (memory_sent_ == memory) {
                // Gone out: the memory it took goes back now, not when the connection does.
                std::string().swap(head_);
                std::string().swap(body_);
                memory_sent_ = 0;
            }
        } else {
            file_offset_ += count;
        }
    }
    if (left() == 0 && !more_) {
        file_.reset();
        return Progress::done;
    }
    // A budget spent with bytes left also answers blocked, although the socket might take more.
    return left() == 0 && later_ ? Progress::resting : Progress::blocked;
}

}  // namespace irvo
