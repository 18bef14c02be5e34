/*
 * Walks a workspace's folder tree and records which files each folder holds. The map of folder to
 * file names goes to the project memory first, then the file index is run, and the same map is
 * returned with its totals. Hidden entries and common dependency or build folders are left out.
 */
#include <algorithm>
#include <exception>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::workspaces {
namespace {

// Matched against the whole folder name at every depth where the walk calls back: "build" is
// dropped, "builds" stays.
const std::set<std::string> kSkippedFolders = {"node_modules", "__pycache__", "venv", ".venv", "dist", "build"};

}  // namespace

Json scan_workspace_structure(std::int64_t workspace_id) {
    // Outside the try block, so an exception from here reaches the caller, while later ones become
    // a failure answer.
    const UserId user_id = storage::ensure_local_user_id();
    try {
        const std::optional<WorkspaceRow> row = find_workspace(user_id, WorkspaceId{workspace_id});
        if (!row) return failure("Workspace not found");
        const std::optional<std::filesystem::path> root = real_root_folder(row->root_path);
        if (!root) return failure("root_path is not a directory: " + row->root_path);

        Json structure = Json::object();
        std::size_t total_files = 0;
        walk_folders(*root, [&](WalkFolder& folder) {
            // Edits the walk's own list of subfolders in place, before the files of this folder
            // are gathered.
            std::erase_if(folder.folders, [](const WalkEntry& sub) {
                return sub.name.starts_with('.') || kSkippedFolders.contains(sub.name);
            });
            std::vector<std::string> names;
            for (const WalkEntry& file : folder.files) {
                if (file.name.starts_with('.') || file.name.ends_with(".pyc")) continue;
                // A link that leads outside the root is no file of the workspace.
                if (file.is_link && !inside_file_stamp(*root, folder, file)) continue;
                names.push_back(file.name);
            }
            // A folder with no names left gets no entry, so total_dirs counts only folders that
            // directly hold listed files.
            if (!names.empty()) {
                // Sorted so that the stored list does not depend on the order in which the walk
                // gave the files.
                std::sort(names.begin(), names.end());
                total_files += names.size();
                std::string key = folder.relative;
                std::replace(key.begin(), key.end(), '\\', '/');
                structure[key] = names;
            }
            return true;
        });

        wsmemory::update_project_memory(workspace_id, Json{{"file_structure", structure}});
        log_line("[WORKSPACE SCAN] workspace_id=" + std::to_string(workspace_id) +
                 " dirs=" + std::to_string(structure.size()) + " files=" + std::to_string(total_files));
        // The structure is already stored by now, so an exception from indexing is only logged and
        // the scan still answers ok.
        try {
            index_code_workspace(workspace_id);
            log_line("[WORKSPACE SCAN] Also ran index_code_workspace");
        } catch (const std::exception& error) {
            log_line("[WORKSPACE SCAN] index_code_workspace failed: " + error_text(error));
        }
        // Taken before the answer is built: its fields are evaluated in order, and structure has
        // been moved away by the time total_dirs is reached.
        const std::size_t total_dirs = structure.size();
        return Json{{"ok", true},
                    {"workspace_id", workspace_id},
                    {"structure", std::move(structure)},
                    {"total_files", total_files},
                    {"total_dirs", total_dirs}};
    } catch (const std::exception& error) {
        log_line(std::string("[WORKSPACE SCAN] Error: ") + error.what());
        return failure(error.what());
    }
}

}  // namespace irvo::workspaces
