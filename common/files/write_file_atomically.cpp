#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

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
    replace_file(path, [&](int fd) { return files_internal::write_all(fd, bytes); });
}

void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
    const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        fail(errno, "cannot open", from);
    }
    replace_file(to, [&](int fd) {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return got == 0 ? 0 : errno;
            }
            if (const int error = files_internal::write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)));
                error != 0) {
                return error;
            }
        }
    });
}

}  // namespace irvo
