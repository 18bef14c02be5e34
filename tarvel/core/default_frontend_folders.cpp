#include "tarvel/core/core.h"

namespace irvo::core {

FrontendFolders default_frontend_folders() {
    FrontendFolders folders;
    folders.frontend_dir = settings().FRONTEND_DIR;
    folders.possible_dirs = {
        library_folder_as_named() / "dist",
        std::filesystem::canonical("/proc/self/exe").parent_path() / "dist",
        // The program is never unpacked from an archive here: the working folder's "dist".
        std::filesystem::path("dist"),
    };
    return folders;
}

}  // namespace irvo::core
