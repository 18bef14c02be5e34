/*
 * Writes bytes to a path below the projects root, making its parent folders first, and returns the
 * joined path. The argument must be relative, since joining an absolute path would drop the root.
 */
#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/files/files.h"

namespace irvo::knowledge {

std::filesystem::path write_project_copy(const std::filesystem::path& relative, std::string_view bytes) {
    const std::filesystem::path& root = core::settings().PROJECTS_ROOT;
    make_folders_nofollow(root, relative.parent_path());
    const ConfinedPath path = confine_path(root, relative.string(), FinalLink::Keep);
    write_confined_file(path, bytes);
    return root / relative;
}

}  // namespace irvo::knowledge
