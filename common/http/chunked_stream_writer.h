#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/http/stream.h"
#include "common/http/stream_sender.h"
#include "common/http/stream_framing.h"

namespace irvo {

class Request;

// Writes a streamed answer's pieces to a client's connection, framed as `framing` says (chunks, or
// for an HTTP/1.0 client the bare bytes up to the connection's close), without waiting on a
// client that is behind: each piece goes out as far as the connection takes it now (StreamSender:
// in small pieces while the client reads slowly, so that its reading is seen), and the rest is
// held, up to `held_limit` bytes. Only a producer that runs that far ahead of its client waits,
// and for no longer than `stall_limit` without a byte taken by the client (ClientProgress: its
// socket's queue shrinking, however slowly): the client is then treated as one that has left
// (ClientDisconnected) and its connection is reset, so a client that never reads holds the
// producer's thread no longer than that, while one that reads, however slowly, keeps its stream.
// What is held when the producer ends (the answer's last pieces) is left for the connection to
// send as its client takes it (`finish`).
class ChunkedStreamWriter : public StreamWriter {
public:
    using Clock = std::chrono::steady_clock;

    // `fd`: the connection's socket; `head`: the answer's status line and header fields, sent first.
    ChunkedStreamWriter(int fd, const Request& request, std::string head, StreamFraming framing, std::size_t held_limit,
                        std::chrono::milliseconds stall_limit);

    void write(std::string_view chunk) override;
    bool client_gone() override;

    // Ends the body: the bytes the client has not taken yet, its end included.
    std::string finish();
    // Once finished: the sender that the rest goes on through (PendingAnswer::send_as_stream).
    StreamSender&& sender_for_rest() { return std::move(sender_); }
    // Ends the connection short of its answer: reset, so that no unsent byte stays queued after it.
    void cut();
    // The producer failed: sends what is held as far as the client takes it within the stall limit,
    // so that the pieces written before the failure reach it; the answer then ends short of its
    // end (a chunked body's last chunk) when the connection closes.
    void flush_after_failure() noexcept;

    // Bytes held now, not yet taken by the connection.
    std::size_t held() const { return held_.size() - sent_; }

private:
    // Sends what the connection takes now, without waiting. False once it has failed.
    bool send_waiting();
    // Waits until the held bytes are within `limit`, the client has stalled (cut) or has gone.
    void wait_until_held_within(std::size_t limit);

    const int fd_;
    const Request& request_;
    const StreamFraming framing_;
    const std::size_t held_limit_;
    const std::chrono::milliseconds stall_limit_;
    StreamSender sender_;  // counts the bytes the connection has taken in all
    std::string held_;     // framed bytes, of which the first `sent_` went out
    std::size_t sent_ = 0;
    bool gone_ = false;
};

}  // namespace irvo
