#include <optional>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {
namespace {

// `folder` below `root` as a relative path of plain names; nothing when it lies elsewhere.
std::optional<std::filesystem::path> below(const std::filesystem::path& folder, const std::filesystem::path& root) {
    if (folder.empty() || !folder.is_absolute()) {
        return std::nullopt;
    }
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || relative == ".") {
        return std::nullopt;
    }
    for (const std::filesystem::path& part : relative) {
        if (part == ".." || part == ".") {
            return std::nullopt;
        }
    }
    return relative;
}

}  // namespace

std::filesystem::path project_folder(storage::DbScope& scope, UserId user_id, ProjectId project_id) {
    const std::filesystem::path& root = core::settings().PROJECTS_ROOT;
    std::string root_dir;
    bool archived = false;
    const pqxx::result rows = scope.exec(
        "SELECT root_dir, archived_at IS NOT NULL FROM projects WHERE id = $1 AND user_id = $2", project_id, user_id);
    if (!rows.empty()) {
        root_dir = field_text(rows[0][0]);
        archived = rows[0][1].as<bool>();
    }
    std::optional<std::filesystem::path> folder = below(std::filesystem::path(root_dir), root);
    if (!folder) {
        // A root_dir that names no place below the projects root (stored under another root, or
        // never stored): the project's usual place, or, while it is archived, the place an
        // archive moves it to.
        const std::filesystem::path usual = services::project_dir(project_id.value());
        folder = below(archived ? usual.parent_path() / services::kArchivedProjectsFolder / usual.filename() : usual,
                       root);
    }
    if (!folder) {
        throw std::runtime_error("project " + std::to_string(project_id.value()) + " has no folder below " +
                                 root.string());
    }
    return *folder;
}

}  // namespace irvo::knowledge
