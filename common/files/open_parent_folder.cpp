#include "common/files/files_internal.h"

namespace irvo::files_internal {

FolderHandle open_parent_folder(const ConfinedPath& path, bool create) {
    // The root is a real path: a link there now was swapped in after the check.
    return open_folders(path.root, false, path.relative.parent_path(),
                        create ? std::optional<mode_t>(0777) : std::nullopt);
}

}  // namespace irvo::files_internal
