#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/files/files.h"

namespace irvo {

// The bytes of an answer that its client has not taken yet: the head, a body held in memory, then
// a range of an open file. They go out without waiting, as far as the client's connection takes
// them, so that no thread waits on a client that reads slowly or not at all.
class PendingAnswer {
public:
    // `file` may be null (no file part); its range is [file_offset, file_end).
    PendingAnswer(std::string head, std::string body, std::shared_ptr<const UniqueFd> file = nullptr,
                  std::uint64_t file_offset = 0, std::uint64_t file_end = 0);

    enum class Progress {
        done,     // everything went out
        blocked,  // the connection takes no more now; call again once it is writable
        failed,   // the connection failed, or the file ended before its range did
    };

    // Sends what the socket `fd` (non-blocking) takes now, at most about `budget` bytes.
    Progress send_some(int fd, std::uint64_t budget);

    // Bytes not yet sent.
    std::uint64_t left() const;
    // Bytes sent by the last send_some.
    std::uint64_t last_sent() const { return last_sent_; }

private:
    std::string head_;
    std::string body_;
    std::size_t memory_sent_ = 0;  // of head_ followed by body_
    std::shared_ptr<const UniqueFd> file_;
    std::uint64_t file_offset_;
    std::uint64_t file_end_;
    std::uint64_t last_sent_ = 0;
};

}  // namespace irvo
