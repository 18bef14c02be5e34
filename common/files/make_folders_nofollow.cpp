#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/files/folder_handle.h"

namespace irvo {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path, const char* what) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

// Opens the folder `name` inside `parent` without following a link.
int open_folder_at(int parent, const std::string& name) {
    int fd;
    do {
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FolderHandle make_folders_nofollow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                   mode_t mode) {
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        fail(errno, root, "cannot open folder");
    }
    FolderHandle folder(root_fd, root);
    if (relative.has_root_path()) {
        fail(EINVAL, relative, "not a relative folder path:");
    }
    for (const std::filesystem::path& part : relative) {
        const std::string name = part.string();
        if (name.empty()) {
            continue;  // a trailing "/"
        }
        const std::filesystem::path path = folder.path() / part;
        if (name == "." || name == "..") {
            fail(EINVAL, path, "not a plain folder name:");
        }
        if (::mkdirat(folder.fd(), name.c_str(), mode) != 0 && errno != EEXIST) {
            fail(errno, path, "cannot create folder");
        }
        const int fd = open_folder_at(folder.fd(), name);
        if (fd < 0) {
            // A link gives ENOTDIR here (O_DIRECTORY with O_NOFOLLOW), as a file does.
            fail(errno, path, "cannot open folder");
        }
        folder = FolderHandle(fd, path);
    }
    return folder;
}

}  // namespace irvo
