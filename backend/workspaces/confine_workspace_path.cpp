#include "backend/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {
namespace {

[[noreturn]] void escapes() { throw HttpError(400, "path escapes workspace root"); }

}  // namespace

WorkspacePath confine_workspace_path(const GuardedWorkspace& workspace, std::string_view path_text,
                                     FinalLink final_link) {
    std::string relative = workspace_relative_path(path_text);

    // The lexical join of the root and the relative path must stay under the root.
    const std::string root = normpath(workspace.root);
    std::string joined = workspace.root;
    if (!joined.ends_with('/')) joined += '/';
    const std::string full = normpath(joined + relative);
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    std::string below;
    if (full != root) {
        if (!full.starts_with(prefix)) escapes();
        below = full.substr(prefix.size());
    }

    // So must its real path; the operation works on the lexically normalised path.
    try {
        return WorkspacePath{std::move(relative), confine_path(workspace.real_root, below, final_link)};
    } catch (const PathConfinementError&) {
        escapes();
    }
}

}  // namespace irvo::workspaces
