#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/files/confined_folder.h"

namespace irvo {
namespace {

using files_internal::fail;
using files_internal::Fd;

// A name for the temporary file, short enough beside any target name.
std::string temporary_name() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^
                 static_cast<std::uint64_t>(::clock());
    }
    char name[40];
    std::snprintf(name, sizeof name, ".irvo-%016llx.tmp", static_cast<unsigned long long>(random));
    return name;
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Moves the temporary file onto the name without replacing anything already there.
int rename_no_replace(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that flag: a hard link also refuses an existing name.
    if (::linkat(folder, from, folder, to, 0) != 0) return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

}  // namespace

FileStamp write_confined_file(const ConfinedPath& path, std::string_view bytes, WriteMode mode) {
    const std::filesystem::path full = path.full();
    if (path.relative.empty()) fail(EISDIR, "write", full);
    const Fd folder = files_internal::open_parent_folder(path, true);
    const std::string name = path.relative.filename().string();

    struct stat existing {};
    const bool replacing = ::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && mode == WriteMode::CreateNew) fail(EEXIST, "create", full);
    if (replacing && S_ISDIR(existing.st_mode)) fail(EISDIR, "write", full);

    std::string temp;
    Fd file;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temp = temporary_name();
        file = Fd(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file.get() < 0 && errno != EEXIST) fail(errno, "write", full);
    }
    if (file.get() < 0) fail(EEXIST, "write", full);

    try {
        if (replacing && S_ISREG(existing.st_mode) && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            fail(errno, "write", full);
        }
        write_all(file.get(), bytes, full);
        struct stat written {};
        if (::fstat(file.get(), &written) != 0) fail(errno, "write", full);
        if (const int error = file.reset(); error != 0) fail(error, "write", full);
        const int error = mode == WriteMode::CreateNew
                              ? rename_no_replace(folder.get(), temp.c_str(), name.c_str())
                              : (::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) == 0 ? 0 : errno);
        if (error != 0) fail(error, mode == WriteMode::CreateNew ? "create" : "write", full);
        return file_stamp(written);
    } catch (...) {
        file.reset();
        ::unlinkat(folder.get(), temp.c_str(), 0);
        throw;
    }
}

}  // namespace irvo
