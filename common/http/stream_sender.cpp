#include "common/http/stream_sender.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace irvo {
namespace {

constexpr int kStreamSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;

}  // namespace

StreamSender::~StreamSender() {
    if (!moved_) {
        delay_partial_pieces(false);
    }
}

StreamSender::StreamSender(StreamSender&& other) noexcept
    : fd_(other.fd_),
      handed_(other.handed_),
      fast_(other.fast_),
      looked_(other.looked_),
      fast_since_(other.fast_since_),
      last_look_(other.last_look_),
      taken_at_last_look_(other.taken_at_last_look_),
      piece_filled_(other.piece_filled_),
      delaying_(other.delaying_),
      moved_(other.moved_) {
    other.moved_ = true;
}

void StreamSender::delay_partial_pieces(bool delay) {
    if (delay == delaying_) {
        return;
    }
    // No delay also sends what the socket holds back now.
    const int no_delay = delay ? 0 : 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    delaying_ = delay;
    // The socket's last piece is not known after whole sends: the next piece starts a new one.
    piece_filled_ = 0;
}

void StreamSender::look(Clock::time_point now) {
    int queued = 0;
    if (::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) {
        queued = 0;
    }
    // What the client has taken (acknowledged), by the same count as ClientProgress's: only its
    // growth between two looks matters.
    const std::int64_t taken = static_cast<std::int64_t>(handed_) - queued;
    if (!looked_) {
        looked_ = true;
    } else {
        const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_look_);
        if (span < kLookSpan) {
            return;
        }
        const std::int64_t took = taken - taken_at_last_look_;
        // At kFastBytesPerLook a look's time, or faster, over however long it has been.
        const bool fast_look =
            took > 0 && static_cast<std::uint64_t>(took) * static_cast<std::uint64_t>(kLookSpan.count()) >=
                            kFastBytesPerLook * static_cast<std::uint64_t>(span.count());
        // Fast only once it has been fast for kFastFor without a slower look between.
        if (!fast_look) {
            fast_since_.reset();
        } else if (!fast_since_) {
            fast_since_ = last_look_;
        }
        fast_ = fast_since_ && now - *fast_since_ >= kFastFor;
    }
    last_look_ = now;
    taken_at_last_look_ = taken;
}

ssize_t StreamSender::send(std::string_view bytes) {
    iovec part{const_cast<char*>(bytes.data()), bytes.size()};
    return send(&part, 1);
}

ssize_t StreamSender::send(const iovec* parts, std::size_t count) {
    look(Clock::now());
    delay_partial_pieces(!fast_);
    ssize_t sent = 0;
    if (fast_) {
        msghdr message{};
        message.msg_iov = const_cast<iovec*>(parts);
        message.msg_iovlen = count;
        sent = ::sendmsg(fd_, &message, kStreamSendFlags);
    } else {
        sent = send_in_pieces(parts, count);
    }
    if (sent > 0) {
        handed_ += static_cast<std::uint64_t>(sent);
    }
    return sent;
}

ssize_t StreamSender::send_in_pieces(const iovec* parts, std::size_t count) {
    // One call a piece, or what fills the socket's last piece: a piece the socket takes only in
    // part must be the last one handed to it. The call that fills a piece closes it (MSG_EOR), so
    // that no later byte joins it; bytes short of a full piece wait in it for more.
    ssize_t sent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* data = static_cast<const char*>(parts[i].iov_base);
        for (std::size_t at = 0; at < parts[i].iov_len;) {
            const std::size_t size = std::min(kSlowReaderPiece - piece_filled_, parts[i].iov_len - at);
            const bool fills = piece_filled_ + size == kSlowReaderPiece;
            const ssize_t took = ::send(fd_, data + at, size, kStreamSendFlags | (fills ? MSG_EOR : 0));
            if (took < 0 && errno == EINTR) {
                continue;
            }
            if (took <= 0) {
                return sent > 0 ? sent : took;
            }
            sent += took;
            at += static_cast<std::size_t>(took);
            piece_filled_ = (piece_filled_ + static_cast<std::size_t>(took)) % kSlowReaderPiece;
            if (static_cast<std::size_t>(took) < size) {
                return sent;
            }
        }
    }
    return sent;
}

}  // namespace irvo
