/*
 * Filters text down to a small set of characters by decoding it one code point at a time and
 * encoding again those that pass.
 */
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "embrix/pdf_generator/uncalled/uncalled.h"

namespace irvo::pdf_generator {
namespace {

bool kept(char32_t cp) {
    return cp == U'\t' || cp == U'\n' || cp == U'\r' || (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF) ||
           cp == 0x2013 || cp == 0x2014 || cp == 0x2018 || cp == 0x2019 || cp == 0x201C || cp == 0x201D;
}

}  // namespace

std::string clean_content_for_pdf(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::string cleaned;
    cleaned.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);  // a malformed byte gives U+FFFD, which goes
        if (kept(cp)) {
            append_utf8(cleaned, cp);
        }
    }
    // Trimming comes last because dropping a character can expose white space: an emoji before "
    // Soup" leaves a leading space.
    return trim(cleaned);
}

}  // namespace irvo::pdf_generator
