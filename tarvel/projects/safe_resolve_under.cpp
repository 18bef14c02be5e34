/*
 * Refuses a bad relative path by its text first, then lets confine_path resolve it under the root
 * and turns its errors into HTTP answers.
 */
#include "tarvel/projects/projects.h"
#include "common/http/http_error.h"
#include "common/text/split_join.h"

namespace irvo::projects {

ConfinedPath _safe_resolve_under(const std::filesystem::path& root, std::string_view rel_path) {
    if (rel_path.starts_with('/')) {
        throw HttpError(400, "rel_path must be relative");
    }
    if (rel_path.find('\0') != std::string_view::npos) {
        throw HttpError(400, "invalid rel_path");
    }
    // Whole components are compared: "a/../b" is refused although it stays inside the root, while
    // "a..b" passes.
    for (const std::string_view component : split_on(rel_path, "/")) {
        if (component == "..") {
            throw HttpError(400, "invalid rel_path");
        }
    }
    try {
        return confine_path(root, rel_path);
    } catch (const PathConfinementError& error) {
        if (error.kind() == PathConfinementError::Kind::LinkLoop) {
            throw HttpError(400, "invalid rel_path");
        }
        throw HttpError(403, "path escapes project root");
    }
}

}  // namespace irvo::projects
