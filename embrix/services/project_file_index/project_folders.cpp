/*
 * Holds the installed project folders in one process-wide value and derives each project's folder
 * from it. install_project_folders must run before project_folders or the one-argument
 * project_dir.
 */
#include "common/files/files.h"
#include "common/installed_value.h"
#include "embrix/launcher/pack_table.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {
namespace {

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other files.
InstalledValue<ProjectFolders>& installed() {
    static InstalledValue<ProjectFolders> folders;
    return folders;
}

}  // namespace

void install_project_folders(ProjectFolders folders) {
    installed().install(std::move(folders));
}

const ProjectFolders& project_folders() {
    return installed().get("the project folders are read before the back end has installed them");
}

std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id,
                                  std::int64_t project_id) {
    const std::string id = std::to_string(project_id);
    // Checked before the id becomes a path component, and for the default pack too.
    if (!is_plain_file_name(pack_id)) {
        throw std::invalid_argument("not a pack id: " + std::string(pack_id));
    }
    if (pack_id == launcher::DEFAULT_PACK_ID) {
        return root / id;
    }
    // With root "/p", pack "x" and project 7 this gives "/p/x/7"; the default pack gives "/p/7".
    return root / std::string(pack_id) / id;
}

std::filesystem::path project_dir(std::int64_t project_id) {
    const ProjectFolders& folders = project_folders();
    return project_dir(folders.PROJECTS_ROOT, folders.pack_id, project_id);
}

}  // namespace irvo::services
