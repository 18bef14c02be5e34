#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo::files_internal {
namespace {

UniqueFd open_folder_nofollow(int parent, const char* name) {
    int fd;
    do {
        fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

}  // namespace

FolderStep open_folder_at(int parent, const char* name, std::optional<mode_t> create) {
    FolderStep step{open_folder_nofollow(parent, name)};
    if (!step.folder && errno == ENOENT && create) {
        if (::mkdirat(parent, name, *create) != 0 && errno != EEXIST) {
            return {UniqueFd(), errno, true};
        }
        step.folder = open_folder_nofollow(parent, name);
    }
    if (!step.folder) {
        step.error = errno;
        // Opening a link without following it answers ELOOP or, asked for a folder, ENOTDIR as
        // a file does. A link, or an entry that is a folder again by now (it was swapped
        // meanwhile), is reported as ELOOP: a link refused, not a file in the way.
        struct stat info {};
        if ((step.error == ENOTDIR || step.error == ELOOP) &&
            ::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            step.error = S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode) ? ELOOP : ENOTDIR;
        }
    }
    return step;
}

}  // namespace irvo::files_internal
