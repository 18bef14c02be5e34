/*
 * Reads a text member of a JSON frame: missing or null gives empty text, any other non-string
 * throws with the key's name.
 */
#include <stdexcept>

#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging {

std::string member_text(const Json& frame, std::string_view key) {
    const auto found = frame.find(std::string(key));
    if (found == frame.end() || found->is_null()) {
        return "";
    }
    if (!found->is_string()) {
        throw std::runtime_error("'" + std::string(key) + "' is not text");
    }
    return found->get<std::string>();
}

}  // namespace irvo::messaging
