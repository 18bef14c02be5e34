#include "tarvel/storage/route_inputs.h"
#include "common/http/http_error.h"
#include "common/text/text.h"

namespace irvo::storage {
namespace {

// Characters the `title` column holds.
constexpr std::size_t MAX_TITLE_CHARS = 255;

}  // namespace

std::string conversation_title(const Json& body, const std::string& fallback) {
    std::string title = trim(body_text(body, "title"));
    if (title.empty()) {
        return fallback;
    }
    if (cp_length(title) > MAX_TITLE_CHARS) {
        throw HttpError(400, "title must be at most " + std::to_string(MAX_TITLE_CHARS) + " characters");
    }
    return title;
}

}  // namespace irvo::storage
