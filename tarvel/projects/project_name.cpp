/*
 * Reads a project's name from a request body and answers 400 when it is blank or too long.
 */
#include "tarvel/projects/project_store.h"
#include "common/http/body_text.h"
#include "common/http/http_error.h"
#include "common/text/text.h"

namespace irvo::projects {

// Trimming comes first, so outer blanks do not count towards the limit: 255 passes, 256 is
// refused.
std::string project_name(const Json& body) {
    std::string name = trim(body_text(body, "name"));
    if (name.empty()) {
        throw HttpError(400, "Project name required");
    }
    if (cp_length(name) > kMaxProjectNameChars) {
        throw HttpError(400, "Project name must be at most " + std::to_string(kMaxProjectNameChars) + " characters");
    }
    return name;
}

}  // namespace irvo::projects
