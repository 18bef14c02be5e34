/*
 * Picks one optional text field out of a JSON body. The falsy test comes before the type test, so
 * false or 0 yields an empty string, while true or 5 is refused with 400.
 */
#include "common/http/body_text.h"
#include "common/http/http_error.h"
#include "common/json/json.h"

namespace irvo {

std::string body_text(const nlohmann::ordered_json& body, std::string_view key) {
    const auto found = body.find(key);
    if (found == body.end() || !json_truthy(*found)) {
        return "";
    }
    if (!found->is_string()) {
        throw HttpError(400, std::string(key) + " must be a string");
    }
    std::string text = found->get<std::string>();
    if (text.find('\0') != std::string::npos) {
        throw HttpError(400, std::string(key) + " must not contain NUL characters");
    }
    return text;
}

}  // namespace irvo
