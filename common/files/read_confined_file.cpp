#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {

StampedBytes read_confined_file_stamped(const ConfinedPath& path, std::optional<std::size_t> max_bytes) {
    using files_internal::fail;
    if (path.relative.empty()) fail(EISDIR, "cannot read", path.full());
    const FolderHandle folder = files_internal::open_parent_folder(path, false);
    // Non-blocking, so that opening a FIFO never waits for a writer.
    const UniqueFd file(
        ::openat(folder.fd(), path.relative.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) fail(errno, "cannot read", path.full());
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail(errno, "cannot read", path.full());
    if (S_ISDIR(info.st_mode)) fail(EISDIR, "cannot read", path.full());
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "cannot read (not a regular file)", path.full());
    const auto size = static_cast<std::size_t>(info.st_size);
    if (max_bytes && size > *max_bytes) fail(EFBIG, "cannot read", path.full());

    StampedBytes read{{}, file_stamp(info)};
    std::string& bytes = read.bytes;
    bytes.reserve(size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read", path.full());
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (max_bytes && bytes.size() > *max_bytes) fail(EFBIG, "cannot read", path.full());  // it grew
    }
    return read;
}

std::string read_confined_file(const ConfinedPath& path, std::optional<std::size_t> max_bytes) {
    return read_confined_file_stamped(path, max_bytes).bytes;
}

}  // namespace irvo
