/*
 * Closes and hands over an owned file descriptor, where -1 stands for none, and tells by fstat
 * what kind of file one refers to.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files.h"

namespace irvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor it should keep.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int UniqueFd::reset() noexcept {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) {
        error = errno;
    }
    fd_ = -1;
    return error;
}

bool is_regular_file(const UniqueFd& file) {
    struct stat status {};
    return file && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
}

bool is_folder(const UniqueFd& file) {
    struct stat status {};
    return file && ::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace irvo
