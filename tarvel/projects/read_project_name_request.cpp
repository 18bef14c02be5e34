/*
 * Takes a project's name from a request body, trimmed, and refuses an unusable one with a 400.
 */
#include <utility>

#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "common/http/body_text.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::projects {

ProjectNameRequest read_project_name_request(const Json& body) {
    std::string name = trim(body_text(body, "name"));
    if (name.empty()) {
        throw HttpError(400, "Project name required");
    }
    // Counted in code points, not bytes: 255 two-byte letters take 510 bytes and still pass.
    if (cp_length(name) > kMaxProjectNameChars) {
        throw HttpError(400, "Project name must be at most " + std::to_string(kMaxProjectNameChars) + " characters");
    }
    return ProjectNameRequest{std::move(name)};
}

}  // namespace irvo::projects
