#include "common/text/text.h"
#include "services/services.h"

namespace irvo::services {

std::string sanitize_text(std::string_view text) {
    const std::string repaired = is_valid_utf8(text) ? std::string(text) : decode_utf8_replace(text);
    std::string clean;
    clean.reserve(repaired.size());
    // Control characters are single bytes in UTF-8 and never occur inside a longer sequence.
    for (const char c : repaired) {
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') {
            clean.push_back(c);
        }
    }
    return clean;
}

}  // namespace irvo::services
