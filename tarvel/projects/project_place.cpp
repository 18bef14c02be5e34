/*
 * Splits a project's folder path into the root, the part between and the folder's own name,
 * working on the path text without touching the disk.
 */
#include "tarvel/projects/project_place.h"

#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {

ProjectPlace project_place(std::int64_t project_id) {
    const core::Settings& config = core::settings();
    const std::filesystem::path folder = services::project_dir(project_id);
    std::filesystem::path parent = folder.parent_path().lexically_relative(config.PROJECTS_ROOT);
    // For root/7 the relative parent is ".", cleared to an empty path; for root/a/7 it stays "a".
    if (parent == ".") parent.clear();
    return ProjectPlace{config.PROJECTS_ROOT, parent, folder.filename().string()};
}

}  // namespace irvo::projects
