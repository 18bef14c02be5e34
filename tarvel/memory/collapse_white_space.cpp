/*
 * Joins the words of a text with single blanks, so white space at both ends vanishes and a blank
 * text gives an empty string.
 */
#include "tarvel/memory/memory_internal.h"
#include "common/text/white_space.h"

namespace irvo::memory {

std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (const std::string& word : split_whitespace(text)) {
        if (!out.empty()) {
            out += ' ';
        }
        out += word;
    }
    return out;
}

}  // namespace irvo::memory
