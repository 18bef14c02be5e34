#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Walks the folder open at `fd`; false once `visit` has ended the walk.
bool walk(int fd, const std::string& relative, const std::function<bool(WalkFolder&)>& visit) {
    // A second descriptor for opening the subfolders: the listing owns and closes `fd`.
    const int parent = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    WalkFolder folder{relative, {}, {}, parent};
    const std::optional<std::vector<ListedEntry>> entries = list_folder(fd);
    if (!entries) {
        if (parent >= 0) ::close(parent);
        return true;
    }
    for (const ListedEntry& entry : *entries) {
        (entry.is_folder ? folder.folders : folder.files).push_back({entry.name, entry.is_link});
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
