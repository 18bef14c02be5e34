#include <algorithm>
#include <exception>
#include <system_error>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {
namespace {

[[noreturn]] void escapes() {
    throw HttpError(400, "path escapes workspace root");
}

// The same two steps as the patch tools' (codeedit apply_patch_v2, check_diff_paths), which
// answer with texts of their own and read a root of "/" their own way.
WorkspacePath confine_relative(const GuardedWorkspace& workspace, std::string relative, FinalLink final_link) {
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
    } catch (const std::system_error& error) {
        refuse_met_link(error);
        throw;
    }
}

}  // namespace

WorkspacePath confine_workspace_path(const GuardedWorkspace& workspace, std::string_view path_text,
                                     FinalLink final_link) {
    // A "\" is a separator, unless the path with its "\" kept names an entry of the workspace: a
    // name that holds "\" (as the index, find and search list it) is that name.
    if (path_text.find('\\') != std::string_view::npos) {
        std::string kept(path_text);
        kept.erase(0, std::min(kept.find_first_not_of('/'), kept.size()));
        bool exists = false;
        try {
            exists = confined_entry_type(confine_relative(workspace, kept, FinalLink::Keep).confined).has_value();
        } catch (const std::exception&) {  // it escapes, or cannot be looked at: not that name
        }
        if (exists) return confine_relative(workspace, std::move(kept), final_link);
    }
    return confine_relative(workspace, workspace_relative_path(path_text), final_link);
}

}  // namespace irvo::workspaces
