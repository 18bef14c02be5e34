/*
 * Repairs the text only when it is not valid UTF-8, then copies it without its control characters.
 */
#include "common/text/append_without_controls.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::string sanitize_text(std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_replace(text);
        // The view now points into repaired, which therefore has to live until the copy is made.
        text = repaired;
    }
    std::string clean;
    clean.reserve(text.size());
    append_without_controls(clean, text);
    return clean;
}

}  // namespace irvo::services
