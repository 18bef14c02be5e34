/*
 * Hands back the text inside a tool argument without copying it; a value that is not text throws,
 * naming its key.
 */
#include <stdexcept>

#include "tarvel/filetools/file_tools_internal.h"

namespace irvo::filetools {

const std::string& tool_text_value(std::string_view key, const Json& value) {
    if (!value.is_string()) {
        throw std::invalid_argument(std::string(key) + " must be text");
    }
    return value.get_ref<const std::string&>();
}

}  // namespace irvo::filetools
