#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/files/files.h"

namespace irvo {
namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A short fixed name: the final name may already use all the length a name can have.
    std::string temp = (folder / ".irvo-write-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());  // O_CREAT | O_EXCL: nothing existing is followed
    if (fd < 0) {
        fail(errno, "cannot create a file in", folder);
    }
    const bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes) && ::fdatasync(fd) == 0;
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        fail(written ? errno : write_error, "cannot write", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temp.c_str());
        fail(rename_error, "cannot write", path);
    }
}

}  // namespace irvo
