/*
 * Runs the open_parent_folder walk only for the folders it creates.
 */
#include "common/files/files_internal.h"

namespace irvo {

void create_confined_folders(const ConfinedPath& path) {
    files_internal::open_parent_folder(path, true);
}

}  // namespace irvo
