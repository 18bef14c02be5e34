#include "tarvel/app/app.h"
#include "tarvel/core/core.h"

namespace irvo::app {

FrontendFolders default_frontend_folders() {
    FrontendFolders folders;
    folders.frontend_dir = core::settings().FRONTEND_DIR;
    folders.possible_dirs = {
        core::library_folder_as_named() / "dist",
        std::filesystem::canonical("/proc/self/exe").parent_path() / "dist",
        // The program is never unpacked from an archive here: the working folder's "dist".
        std::filesystem::path("dist"),
    };
    return folders;
}

}  // namespace irvo::app
