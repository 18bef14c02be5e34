/*
 * Turns a client-supplied relative path into a confined path below a project root. Checks on the
 * text run first, then confine_path resolves it, and its failures become HTTP errors: 400 for a
 * link loop, 403 for any other.
 */
#include "backend/projects/projects.h"
#include "common/http/http_error.h"

namespace irvo::projects {

ConfinedPath _safe_resolve_under(const std::filesystem::path& root, std::string_view rel_path) {
    if (rel_path.starts_with('/')) {
        throw HttpError(400, "rel_path must be relative");
    }
    if (rel_path.find('\0') != std::string_view::npos) {
        throw HttpError(400, "invalid rel_path");
    }
    std::size_t start = 0;
    // The bound includes size() so an empty last component is visited too. For "a/..", the first
    // pass reads "a" and moves start to 2, the second reads ".." and throws; "a..b" passes because
    // components are compared whole.
    while (start <= rel_path.size()) {
        const std::size_t end = std::min(rel_path.find('/', start), rel_path.size());
        if (rel_path.substr(start, end - start) == "..") {
            throw HttpError(400, "invalid rel_path");
        }
        start = end + 1;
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
