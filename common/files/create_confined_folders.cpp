#include "common/files/confined_folder.h"

namespace irvo {

void create_confined_folders(const ConfinedPath& path) {
    files_internal::open_parent_folder(path, true);
}

}  // namespace irvo
