#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {

FolderHandle open_confined_parent(const ConfinedPath& path) {
    if (path.relative.empty()) files_internal::fail(EISDIR, "cannot read", path.full());
    return files_internal::open_parent_folder(path, false);
}

StampedBytes read_file_in_folder(const FolderHandle& folder, const std::string& name,
                                 std::optional<std::size_t> max_bytes) {
    using files_internal::fail;
    const std::filesystem::path shown = folder.path() / name;
    // Non-blocking, so that opening a FIFO never waits for a writer.
    const UniqueFd file(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) fail(errno, "cannot read", shown);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) fail(errno, "cannot read", shown);
    if (S_ISDIR(info.st_mode)) fail(EISDIR, "cannot read", shown);
    if (!S_ISREG(info.st_mode)) fail(EINVAL, "cannot read (not a regular file)", shown);
    const auto size = static_cast<std::size_t>(info.st_size);
    if (max_bytes && size > *max_bytes) fail(EFBIG, "cannot read", shown);

    StampedBytes read{{}, file_stamp(info)};
    std::string& bytes = read.bytes;
    bytes.reserve(size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read", shown);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (max_bytes && bytes.size() > *max_bytes) fail(EFBIG, "cannot read", shown);  // it grew
    }
    return read;
}

StampedBytes read_confined_file_stamped(const ConfinedPath& path, std::optional<std::size_t> max_bytes) {
    const FolderHandle folder = open_confined_parent(path);
    return read_file_in_folder(folder, path.relative.filename().string(), max_bytes);
}

std::string read_confined_file(const ConfinedPath& path, std::optional<std::size_t> max_bytes) {
    return read_confined_file_stamped(path, max_bytes).bytes;
}

}  // namespace irvo
