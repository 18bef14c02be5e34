/*
 * Replaces the three markup characters in a single pass over the input, so the "&" of an entity
 * just written is never escaped a second time.
 */
#include "embrix/pdf_generator/uncalled/uncalled.h"

namespace irvo::pdf_generator {

std::string escape_markup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace irvo::pdf_generator
