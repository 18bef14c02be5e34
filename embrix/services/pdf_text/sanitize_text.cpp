#include "common/text/text.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::string sanitize_text(std::string_view text) {
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_replace(text);
        text = repaired;
    }
    std::string clean;
    clean.reserve(text.size());
    // Control characters are single bytes in UTF-8 and never occur inside a longer sequence.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') {
            clean.push_back(c);
        }
    }
    return clean;
}

}  // namespace irvo::services
