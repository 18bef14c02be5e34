#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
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

// Writes a new hidden file in the folder of `path` through `fill` (which answers false, with
// errno set, on failure) and renames it to `path`.
void replace_file(const std::filesystem::path& path, const std::function<bool(int fd)>& fill) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A short fixed name: the final name may already use all the length a name can have.
    std::string temp = (folder / ".irvo-write-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());  // O_CREAT | O_EXCL: nothing existing is followed
    if (fd < 0) {
        fail(errno, "cannot create a file in", folder);
    }
    const bool written = ::fchmod(fd, 0644) == 0 && fill(fd) && ::fdatasync(fd) == 0;
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int error = written ? errno : write_error;
        ::unlink(temp.c_str());
        fail(error, "cannot write", path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temp.c_str());
        fail(rename_error, "cannot write", path);
    }
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    replace_file(path, [&](int fd) { return write_all(fd, bytes); });
}

void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        fail(errno, "cannot open", from);
    }
    try {
        replace_file(to, [&](int fd) {
            char buffer[1 << 16];
            for (;;) {
                const ssize_t got = ::read(source, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return got == 0;
                }
                if (!write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got)))) {
                    return false;
                }
            }
        });
    } catch (...) {
        ::close(source);
        throw;
    }
    ::close(source);
}

}  // namespace irvo
