#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files/files.h"

namespace irvo {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
}

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& path) : path_(path) {
    // Non-blocking, so that opening a FIFO never waits for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        fail(errno, path);
    }
    struct stat info {};
    int error = 0;
    if (::fstat(fd_, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else if (::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd_);
        fd_ = -1;
        fail(error, path);
    }
}

RegularFileReader::~RegularFileReader() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t RegularFileReader::read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            fail(errno, path_);
        }
    }
}

FilePrefix read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
    RegularFileReader file(path);
    FilePrefix prefix;
    char buffer[65536];
    for (;;) {
        const std::size_t n = file.read(buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        const std::size_t room = max_bytes - prefix.bytes.size();
        if (n > room) {
            prefix.bytes.append(buffer, room);
            prefix.truncated = true;
            break;
        }
        prefix.bytes.append(buffer, n);
    }
    return prefix;
}

}  // namespace irvo
