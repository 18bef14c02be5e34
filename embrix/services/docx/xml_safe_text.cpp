/*
 * Copies text without the characters XML 1.0 forbids, such as most control characters, so that it
 * can be stored in a part; malformed bytes come out as U+FFFD.
 */
#include "common/text/code_points.h"
#include "embrix/services/docx/docx.h"

namespace irvo::docx {

std::string xml_safe_text(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);  // a malformed byte gives U+FFFD
        const bool allowed = cp == U'\t' || cp == U'\n' || cp == U'\r' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
        if (allowed) {
            append_utf8(safe, cp);
        }
    }
    return safe;
}

}  // namespace irvo::docx
