#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace irvo {

// Sends the bytes of a streamed answer to its client's socket so that a client that reads slowly
// is seen to read. The server counts what a client takes by what its system acknowledges
// (ClientProgress), and a Linux receiver acknowledges more only once its reader has freed a
// whole received buffer and enough room for a new segment: bytes that arrive in large buffers
// (on loopback, 64 KiB and more, merged further as they wait) show a reader at a few kB/s taking
// nothing for tens of seconds. So while the client takes less than kFastBytesPerLook in a look's
// time (kLookSpan), the bytes go out in pieces of at most kSlowReaderPiece bytes, each a record of
// its own (MSG_EOR), which the receiver frees a few kB at a time: a steady reader at 2 kB/s is
// seen to take bytes every few seconds. Pieces cost a fast reader (many small segments), so a
// client that takes more, look after look for kFastFor, goes back to whole sends until it falls
// behind again. Not sooner: a new connection's system takes a whole receive buffer at once
// (128 KiB by default) before its reader has read a byte, and a whole send into that open buffer
// arrives as one large segment, after which the receiver frees room for that size at a time for
// as long as the connection lasts (pieces this small do not bring its estimate down again): a
// slow reader would then be seen to take nothing for tens of seconds. kFastFor at
// kFastBytesPerLook a look is more than twice that buffer.
//
// A stream writes many small records (a chat turn's events are a few dozen bytes each). Sent each
// as a segment of its own while the client's window is open, they cost its system far more memory
// than their bytes, so it grows its receive buffer (to megabytes), and it then reopens its window
// only once its reader has freed a sixteenth of that: longer than a stream's stall limit for a
// reader at a few kB/s. So in pieces, a piece is closed (MSG_EOR) only once it is full, small
// writes gather in the socket's last unsent piece, and the socket delays a partial piece (Nagle's
// rule, TCP_NODELAY off while in pieces) while its client has not acknowledged the segment before:
// for no longer than the client's delayed acknowledgement (at most 200 ms on Linux). Whole sends,
// and the sender's end, turn the delay off again, which sends a held piece at once.
class StreamSender {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kSlowReaderPiece = 512;
    static constexpr std::chrono::milliseconds kLookSpan{100};
    static constexpr std::uint64_t kFastBytesPerLook = 64 * 1024;
    static constexpr std::chrono::milliseconds kFastFor{500};

    // `fd`: the connection's socket, non-blocking sends. It must outlive the sender.
    explicit StreamSender(int fd) : fd_(fd) {}
    // Sends what its socket delays, and leaves the socket without delay, as connections are.
    ~StreamSender();
    // The stream goes on through the new sender (the rest of an answer handed to the connection):
    // its pieces and its looks at the client go on where they were.
    StreamSender(StreamSender&& other) noexcept;
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;
    StreamSender& operator=(StreamSender&&) = delete;

    // Sends what the socket takes now of `parts`, in order, without waiting. Answers the bytes it
    // took, or -1 with errno set when it took none (EAGAIN when it is full, another error when
    // the connection has failed), as sendmsg does.
    ssize_t send(const iovec* parts, std::size_t count);
    ssize_t send(std::string_view bytes);

    // Bytes the socket has taken in all.
    std::uint64_t handed() const { return handed_; }
    // A test hook: whether sends go out whole now (the client keeps up) rather than in pieces.
    bool whole_sends_for_tests() const { return fast_; }

private:
    // Once a look's time has passed, looks at what the client took since the last look.
    void look(Clock::time_point now);
    ssize_t send_in_pieces(const iovec* parts, std::size_t count);
    // Turns the socket's delay of partial pieces on (pieces) or off (whole sends, the end).
    void delay_partial_pieces(bool delay);

    const int fd_;
    std::uint64_t handed_ = 0;
    bool fast_ = false;
    bool looked_ = false;
    std::optional<Clock::time_point> fast_since_;  // the start of the looks that found it fast
    Clock::time_point last_look_{};
    std::int64_t taken_at_last_look_ = 0;
    std::size_t piece_filled_ = 0;  // bytes of the socket's last piece, not yet closed
    bool delaying_ = false;         // the socket delays partial pieces (TCP_NODELAY off)
    bool moved_ = false;            // the stream went on through another sender
};

}  // namespace irvo
