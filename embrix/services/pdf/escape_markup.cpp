/*
 * Escapes text for use between markup tags, in one pass, so an ampersand it has just written is
 * not escaped again. Quotes stay as they are, which does not suit attribute values.
 */
#include "embrix/services/pdf/pdf_writer.h"

namespace irvo::pdf {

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

}  // namespace irvo::pdf
