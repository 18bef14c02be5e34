/*
 * Deletes a stored copy, provided its path lies strictly below the projects root and is a regular
 * file; anything else is left alone without an error.
 */
#include <exception>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/files/files.h"

namespace irvo::knowledge {

void remove_project_copy(const std::string& stored_path) {
    try {
        // Both paths are normalised before the comparison, so ".." parts are resolved first: with
        // root /p, the path /p/a/../../x becomes /x and is refused.
        const std::filesystem::path root = core::settings().PROJECTS_ROOT.lexically_normal();
        const std::filesystem::path path = std::filesystem::path(stored_path).lexically_normal();
        if (stored_path.empty() || !path.is_absolute() || !path_is_within(path, root) || path == root) {
            return;
        }
        const ConfinedPath confined = confine_path(root, path.lexically_relative(root).string(), FinalLink::Keep);
        if (confined_entry_type(confined) == std::filesystem::file_type::regular) {
            remove_confined_file(confined);
        }
    } catch (const std::exception&) {
        // a copy that cannot be removed only takes room; the registration no longer names it
    }
}

}  // namespace irvo::knowledge
