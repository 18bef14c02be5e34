#include <sys/stat.h>
#include <unistd.h>

#include "common/files/files.h"

namespace irvo {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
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
