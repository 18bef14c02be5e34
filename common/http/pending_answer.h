#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/files/files.h"
#include "common/http/stream_sender.h"
#include "common/http/ready_signal.h"

namespace irvo {

// The bytes of an answer that its client has not taken yet: the head, a body held in memory, then
// a range of an open file, or a body made piece by piece as the client takes it. They go out
// without waiting, as far as the client's connection takes them, so that no thread waits on a
// client that reads slowly or not at all.
class PendingAnswer {
public:
    // What More made: bytes appended, none ready yet (the body's maker notifies the answer's
    // ReadySignal once there are), or the body's end (its end appended, if it has one).
    enum class Made { some, later, end };
    // More of a body made as it is sent: appends its next bytes to `into`. It runs on whichever
    // thread sends the answer then, so it must not wait; a failure (thrown) ends the answer short,
    // once what was made before it has gone out.
    using More = std::function<Made(std::string& into)>;

    // `file` may be null (no file part); its range is [file_offset, file_end).
    PendingAnswer(std::string head, std::string body, std::shared_ptr<const UniqueFd> file = nullptr,
                  std::uint64_t file_offset = 0, std::uint64_t file_end = 0);
    ~PendingAnswer();
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    // The body goes on with what `more` makes, once the head, the body and the file range are sent.
    // `ready` is notified by the body's maker when `more` answered Made::later and has more now.
    void continue_with(More more, std::shared_ptr<ReadySignal> ready = nullptr) {
        more_ = std::move(more);
        ready_ = std::move(ready);
    }

    // While the answer rests (Progress::resting): `listener` is called, on any thread, once more of
    // the body is ready. Called until the answer is destroyed, and at once when the body was ready
    // before this.
    void when_ready(std::function<void()> listener);

    // The answer is a stream's: its bytes in memory go out through a StreamSender, so that a client
    // that reads them slowly is seen to read.
    void send_as_stream() { streamed_ = true; }
    // The same, going on through the sender that sent the stream's bytes before these.
    void send_as_stream(StreamSender&& sender) {
        streamed_ = true;
        stream_sender_.emplace(std::move(sender));
    }

    // How long the client may take nothing of this answer; nothing: the sender's own limit.
    void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
    std::optional<std::chrono::milliseconds> stall_limit() const { return stall_limit_; }

    enum class Progress {
        done,     // everything went out (see ended_short)
        blocked,  // the connection takes no more now; call again once it is writable
        failed,   // the connection failed, or the file ended before its range did
        resting,  // all made went out and the body's maker has no more yet: see when_ready
    };

    // Sends what the socket `fd` (non-blocking) takes now, at most about `budget` bytes.
    Progress send_some(int fd, std::uint64_t budget);

    // Bytes sent in all.
    std::uint64_t handed() const { return handed_; }
    // Once done: the body's making failed, so the answer ended short of its end; the connection
    // must close after it.
    bool ended_short() const { return ended_short_; }

private:
    // Bytes not yet sent of those known now.
    std::uint64_t left() const;
    // Takes more of the body from `more_` when all else has gone out. False when there is none.
    bool make_more();

    std::string head_;
    std::string body_;
    std::size_t memory_sent_ = 0;  // of head_ followed by body_
    std::shared_ptr<const UniqueFd> file_;
    std::uint64_t file_offset_;
    std::uint64_t file_end_;
    More more_;
    std::shared_ptr<ReadySignal> ready_;
    bool later_ = false;  // more_ answered Made::later at its last call
    std::optional<std::chrono::milliseconds> stall_limit_;
    std::uint64_t handed_ = 0;
    bool ended_short_ = false;
    bool streamed_ = false;
    std::optional<StreamSender> stream_sender_;  // a stream's, made with its socket on the first send
};

}  // namespace irvo
