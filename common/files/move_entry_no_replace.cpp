#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo {

bool move_entry_no_replace(const FolderHandle& from, std::string_view from_name, const FolderHandle& to,
                           std::string_view to_name) {
    const std::string source(from_name);
    const std::string target(to_name);
    const std::filesystem::path shown = from.path() / source;
    if (!is_plain_file_name(source) || !is_plain_file_name(target)) {
        files_internal::fail(EINVAL, "move", shown);
    }
    if (::renameat2(from.fd(), source.c_str(), to.fd(), target.c_str(), RENAME_NOREPLACE) == 0) return true;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag: look first. Only a name taken in the instant between
        // the look and the rename could still be replaced.
        struct stat info {};
        if (::fstatat(to.fd(), target.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return false;
        if (::renameat(from.fd(), source.c_str(), to.fd(), target.c_str()) == 0) return true;
        error = errno;
    }
    if (error == EEXIST || error == ENOTEMPTY) return false;
    files_internal::fail(error, "move " + shown.string() + " to", to.path() / target);
}

}  // namespace irvo
