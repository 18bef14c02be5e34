/*
 * Returns the first non-empty value among the keys, in the caller's order, as trimmed text, or ""
 * without one.
 */
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/white_space.h"

namespace irvo::workspaces {

std::string payload_text(const Json& payload, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        if (!json_is_empty(payload, key)) return trim(py_str(payload.at(std::string(key))));
    }
    return "";
}

}  // namespace irvo::workspaces
