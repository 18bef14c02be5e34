/*
 * Finds the directory that holds a project's files, preferring a "files" folder inside the project
 * folder, and answers 404 when the project folder itself is missing.
 */
#include <sys/stat.h>

#include "tarvel/projects/projects.h"
#include "common/http/http_error.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {
namespace {

bool is_folder_path(const std::filesystem::path& path) {
    // stat follows links, so a link to a folder counts as one; a path that cannot be read counts
    // as no folder.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::filesystem::path _project_root_dir(std::int64_t project_id) {
    const std::filesystem::path folder = services::project_dir(project_id);
    if (!is_folder_path(folder)) {
        throw HttpError(404, "project not found: " + folder.string());
    }
    std::filesystem::path files = folder / "files";
    return is_folder_path(files) ? files : folder;
}

}  // namespace irvo::projects
