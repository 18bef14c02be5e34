/*
 * Walks from the root to the folder holding a path's last name, opening each name relative to the
 * folder before it and then closing that one. For "a/b/c.txt" it opens the root, "a" and "b", but
 * not "c.txt".
 */
#include "common/files/confined_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace irvo::files_internal {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// fd_ is cleared even after a failed close, because a second close could hit a descriptor number
// already reused.
int Fd::reset() noexcept {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
}

void fail(int error, const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), "cannot " + what + " " + path.string());
}

Fd open_parent_folder(const ConfinedPath& path, bool create) {
    constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd folder(::open(path.root.c_str(), kFolderFlags));
    if (folder.get() < 0) fail(errno, "open folder", path.root);

    std::filesystem::path reached = path.root;
    // With an empty or one-name relative path the loop does not run and the root is returned.
    for (const auto& name : path.relative.parent_path()) {
        reached /= name;
        int next = ::openat(folder.get(), name.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means the name appeared meanwhile; the open below still refuses it if it is a
            // link or a file.
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                fail(errno, "create folder", reached);
            }
            next = ::openat(folder.get(), name.c_str(), kFolderFlags);
        }
        if (next < 0) fail(errno, "open folder", reached);
        folder = Fd(next);
    }
    return folder;
}

}  // namespace irvo::files_internal
