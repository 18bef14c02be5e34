#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "common/files/files_internal.h"

namespace irvo {
namespace {

using files_internal::fail;

// A name for the temporary file, short enough beside any target name.
std::string temporary_name() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        random = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(::clock());
    }
    char name[40];
    std::snprintf(name, sizeof name, ".irvo-%016llx.tmp", static_cast<unsigned long long>(random));
    return name;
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
    if (path.relative.empty()) fail(EISDIR, "cannot write", full);
    const FolderHandle folder = files_internal::open_parent_folder(path, true);
    const std::string name = path.relative.filename().string();

    struct stat existing {};
    const bool replacing = ::fstatat(folder.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing && mode == WriteMode::CreateNew) fail(EEXIST, "cannot create", full);
    if (replacing && S_ISDIR(existing.st_mode)) fail(EISDIR, "cannot write", full);

    std::string temp;
    UniqueFd file;
    for (int attempt = 0; attempt < kTempNameTries && !file; ++attempt) {
        temp = temporary_name();
        file =
            UniqueFd(::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file && errno != EEXIST) fail(errno, "cannot write", full);
    }
    if (!file) fail(EEXIST, "cannot write", full);

    try {
        if (replacing && S_ISREG(existing.st_mode) && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            fail(errno, "cannot write", full);
        }
        if (const int error = write_all(file.get(), bytes); error != 0) fail(error, "cannot write", full);
        struct stat written {};
        if (::fstat(file.get(), &written) != 0) fail(errno, "cannot write", full);
        if (const int error = file.reset(); error != 0) fail(error, "cannot write", full);
        const int error = mode == WriteMode::CreateNew
                              ? rename_no_replace(folder.fd(), temp.c_str(), name.c_str())
                              : (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) == 0 ? 0 : errno);
        if (error != 0) fail(error, mode == WriteMode::CreateNew ? "cannot create" : "cannot write", full);
        return file_stamp(written);
    } catch (...) {
        file.reset();
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        throw;
    }
}

}  // namespace irvo
