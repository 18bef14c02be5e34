#include <algorithm>
#include <system_error>

#include "tarvel/app/app.h"
#include "tarvel/core/core.h"

namespace irvo::app {

FrontendFolders default_frontend_folders() {
    FrontendFolders folders;
    folders.frontend_dir = core::settings().FRONTEND_DIR;
    const std::filesystem::path candidates[] = {
        core::library_folder_as_named() / "dist",
        std::filesystem::canonical("/proc/self/exe").parent_path() / "dist",
        // The program is never unpacked from an archive here: the working folder's "dist".
        std::filesystem::path("dist"),
    };
    // Each folder once, absolute: the program and the back end usually lie in the same folder.
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code ignored;
        const std::filesystem::path absolute = std::filesystem::absolute(candidate, ignored).lexically_normal();
        const std::filesystem::path folder = ignored ? candidate : absolute;
        if (std::find(folders.possible_dirs.begin(), folders.possible_dirs.end(), folder) ==
            folders.possible_dirs.end()) {
            folders.possible_dirs.push_back(folder);
        }
    }
    return folders;
}

}  // namespace irvo::app
