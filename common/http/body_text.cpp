#include "common/http/body_text.h"

#include <stdexcept>

#include "common/http/http_error.h"
#include "common/json/json.h"

namespace irvo {

std::string body_text(const Json& body, std::string_view key) {
    std::string text;
    try {
        text = json_text(body, key);
    } catch (const std::invalid_argument&) {
        throw HttpError(400, std::string(key) + " must be a string");
    }
    if (text.find('\0') != std::string::npos) {
        throw HttpError(400, std::string(key) + " must not contain NUL characters");
    }
    return text;
}

}  // namespace irvo
