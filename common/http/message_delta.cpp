/*
 * Takes the text to add from one message's data, reading a missing delta as null.
 */
#include <stdexcept>

#include "common/http/event_stream.h"
#include "common/text/code_points.h"

namespace irvo {

std::string message_delta(const Json& data, std::string_view data_text) {
    const Json delta = json_value_or(data, "delta", nullptr);
    // Tested before the type, so a falsy delta that is not text adds nothing instead of throwing.
    if (!json_truthy(delta)) return "";
    if (!delta.is_string()) {
        throw std::runtime_error("a message event's delta is not text: " + cp_prefix(data_text, kShownEventDataChars));
    }
    return delta.get<std::string>();
}

}  // namespace irvo
