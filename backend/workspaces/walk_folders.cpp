#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "backend/workspaces/workspaces_internal.h"

namespace irvo::workspaces {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Lists the folder open at `fd` (which the handle takes over) into `folder`; false when it cannot
// be listed.
bool list_folder(int fd, WalkFolder& folder) {
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int dir_fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR) {
            folder.folders.push_back({std::string(name), false});
        } else if (type == DT_LNK) {
            struct stat target {};
            const bool to_folder = ::fstatat(dir_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
            (to_folder ? folder.folders : folder.files).push_back({std::string(name), true});
        } else {
            folder.files.push_back({std::string(name), false});
        }
    }
    return true;
}

// Walks the folder open at `fd`; false once `visit` has ended the walk.
bool walk(int fd, const std::string& relative, const std::function<bool(WalkFolder&)>& visit) {
    // A second descriptor for opening the subfolders: the listing owns and closes `fd`.
    const int parent = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    WalkFolder folder{relative, {}, {}, parent};
    if (!list_folder(fd, folder)) {
        if (parent >= 0) ::close(parent);
        return true;
    }
    if (!visit(folder)) {
        if (parent >= 0) ::close(parent);
        return false;
    }
    bool go_on = true;
    for (const WalkEntry& sub : folder.folders) {
        if (!go_on || parent < 0) break;
        if (sub.is_link) continue;  // links to folders are never entered
        const int child = ::openat(parent, sub.name.c_str(), kFolderFlags);
        if (child < 0) continue;  // gone, swapped for a link, or not to be opened
        go_on = walk(child, relative.empty() ? sub.name : relative + "/" + sub.name, visit);
    }
    if (parent >= 0) ::close(parent);
    return go_on;
}

}  // namespace

void walk_folders(const std::filesystem::path& real_root, const std::function<bool(WalkFolder& folder)>& visit) {
    const int root = ::open(real_root.c_str(), kFolderFlags);
    if (root < 0) return;
    walk(root, "", visit);
}

}  // namespace irvo::workspaces
