/*
 * Renders a name as text: well-formed UTF-8 stays as it is, while a NUL or a byte that is not
 * UTF-8 becomes an escape such as \xFF.
 */
#include <cstdio>

#include "common/files/files.h"
#include "common/text/code_points.h"

namespace irvo {

std::string sent_name_text(std::string_view name) {
    std::string text;
    text.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = utf8_sequence_length(name, pos);
        if (length == 0 || name[pos] == '\0') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(name[pos]));
            text += escaped;
            ++pos;
        } else if (name[pos] == '\\') {
            // Doubled, so that a backslash in the name cannot be taken for the start of an escape.
            text += "\\\\";
            ++pos;
        } else {
            text.append(name, pos, length);
            pos += length;
        }
    }
    return text;
}

}  // namespace irvo
