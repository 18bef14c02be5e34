/*
 * Takes a title from a request body, trimmed, with the caller's fallback for a blank one.
 */
#include "tarvel/storage/route_inputs.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::storage {

std::string conversation_title(const Json& body, const std::string& fallback) {
    std::string title = trim(body_text(body, "title"));
    if (title.empty()) {
        return fallback;
    }
    // Measured after trimming, so outer white space doesn't count; the fallback is never measured.
    if (cp_length(title) > kConversationTitleChars) {
        throw HttpError(400, "title must be at most " + std::to_string(kConversationTitleChars) + " characters");
    }
    return title;
}

}  // namespace irvo::storage
