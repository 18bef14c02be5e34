#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "common/files/files_internal.h"

namespace irvo {
namespace {

using files_internal::fail;

// Writes a new hidden file in the folder of `path` through `fill` (which answers 0 or an errno)
// and renames it to `path`.
void replace_file(const std::filesystem::path& path, const std::function<int(int fd)>& fill) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A short fixed name: the final name may already use all the length a name can have.
    std::string temp = (folder / ".irvo-write-XXXXXX").string();
    UniqueFd file(::mkstemp(temp.data()));  // O_CREAT | O_EXCL: nothing existing is followed
    if (!file) {
        fail(errno, "cannot create a file in", folder);
    }
    int error = ::fchmod(file.get(), 0644) != 0 ? errno : fill(file.get());
    if (error == 0 && ::fdatasync(file.get()) != 0) {
        error = errno;
    }
    if (const int close_error = file.reset(); error == 0) {
        error = close_error;
    }
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temp.c_str());
        fail(error, "cannot write", path);
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    replace_file(path, [&](int fd) { return write_all(fd, bytes); });
}

void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Only a regular file is copied: opening a FIFO or a device never waits.
    RegularFileReader source(from);
    replace_file(to, [&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            std::size_t got = 0;
            try {
                got = source.read(buffer, sizeof buffer);
            } catch (const std::system_error& error) {
                return error.code().value();
            }
            if (got == 0) {
                return 0;
            }
            if (const int error = write_all(fd, std::string_view(buffer, got)); error != 0) {
                return error;
            }
        }
    });
}

}  // namespace irvo
