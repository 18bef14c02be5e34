#pragma once

// Internal to common/files: descriptors and the folder walk under the confined-path operations.

#include <sys/stat.h>

#include <string>
#include <utility>

#include "common/files/files.h"

namespace irvo::files_internal {

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    // Closes now; answers the errno of a failed close, or 0.
    int reset() noexcept;

private:
    int fd_ = -1;
};

// Throws std::system_error for `error` with "cannot <what> <path>".
[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path);

// The folder that holds the path's last name, opened from the root one name at a time, none of
// them followed when it is a link. With `create`, missing folders are made on the way. Throws
// std::system_error naming the folder that failed.
Fd open_parent_folder(const ConfinedPath& path, bool create);

}  // namespace irvo::files_internal
