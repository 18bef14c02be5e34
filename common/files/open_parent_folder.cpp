#include <cerrno>

#include "common/files/files_internal.h"

namespace irvo::files_internal {

FolderHandle open_parent_folder(const ConfinedPath& path, bool create) {
    // A NUL would end the name each system call sees: "..\0" would be "..".
    if (path.root.native().find('\0') != std::string::npos || path.relative.native().find('\0') != std::string::npos) {
        fail(EINVAL, "path holds a NUL character:", path.full());
    }
    // The root is a real path: a link there now was swapped in after the check.
    return open_folders(path.root, false, path.relative.parent_path(),
                        create ? std::optional<mode_t>(0777) : std::nullopt);
}

}  // namespace irvo::files_internal
