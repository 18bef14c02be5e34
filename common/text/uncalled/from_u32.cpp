/*
 * Builds UTF-8 one character at a time; non-ASCII text outgrows the one-byte-each reserve.
 */
#include "common/text/uncalled/uncalled.h"

#include "common/text/code_points.h"

namespace irvo {

std::string from_u32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

}  // namespace irvo
