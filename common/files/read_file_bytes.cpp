#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo {

std::string read_file_bytes(const std::filesystem::path& path) {
    struct stat status {};
    const UniqueFd file = files_internal::open_to_read(path, status);
    if (S_ISDIR(status.st_mode)) {
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
    }
    // Read straight into a buffer of the size the file has; one byte more tells that it has
    // grown since, and a file that tells no size (a pipe, a kernel file) grows the buffer.
    std::string bytes;
    std::size_t filled = 0;
    bytes.resize(S_ISREG(status.st_mode) && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 65536);
    while (true) {
        if (filled == bytes.size()) {
            bytes.resize(bytes.size() * 2);
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
        }
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace irvo
