/*
 * Reads one text field of a JSON message row, throwing when the row is not an object or the value
 * is not text.
 */
#include <stdexcept>

#include "tarvel/memory/memory_internal.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

std::string row_text(const Json& row, std::string_view key) {
    if (!row.is_object()) {
        throw std::invalid_argument("message row is not an object: " + py_repr(row));
    }
    // Tested before the type check, so a value that counts as empty gives an empty string whatever
    // its type.
    if (json_is_empty(row, key)) {
        return {};
    }
    const Json& value = row.at(std::string(key));
    if (!value.is_string()) {
        throw std::invalid_argument("message row's " + std::string(key) + " is not text: " + py_repr(value));
    }
    return decode_utf8_replace(value.get_ref<const std::string&>());
}

}  // namespace irvo::memory
