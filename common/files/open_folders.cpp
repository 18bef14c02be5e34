#include <fcntl.h>

#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo::files_internal {

FolderHandle open_folders(const std::filesystem::path& root, bool follow_root, const std::filesystem::path& relative,
                          std::optional<mode_t> create) {
    const int root_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_root ? 0 : O_NOFOLLOW);
    FolderHandle folder(::open(root.c_str(), root_flags), root);
    if (folder.fd() < 0) fail(errno, "cannot open folder", root);
    if (relative.has_root_path()) fail(EINVAL, "not a relative folder path:", relative);

    for (const std::filesystem::path& part : relative) {
        if (part.empty()) continue;  // a trailing "/"
        const std::filesystem::path path = folder.path() / part;
        if (part == "." || part == "..") fail(EINVAL, "not a plain folder name:", path);
        FolderStep step = open_folder_at(folder.fd(), part.c_str(), create);
        if (!step.folder) fail(step.error, step.creating ? "cannot create folder" : "cannot open folder", path);
        folder = FolderHandle(std::move(step.folder), path);
    }
    return folder;
}

}  // namespace irvo::files_internal
