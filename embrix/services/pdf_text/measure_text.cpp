/*
 * Takes several counts in a single pass over UTF-8 text, decoding only the bytes outside ASCII.
 */
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "embrix/services/pdf_text/text_measures.h"

namespace irvo::services {

TextMeasures measure_text(std::string_view text) {
    TextMeasures measures;
    std::size_t letters = 0;  // length of the current run of ASCII letters
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        char32_t cp = byte;
        if (byte < 0x80) {
            ++pos;
        } else {
            cp = next_code_point(text, pos);
        }
        ++measures.chars;
        const bool letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
        if (letter) {
            ++letters;
        } else {
            // A word is a run of at least three ASCII letters: "the cat is on" has two. An
            // accented letter ends the run, so "naïve" splits into two short runs and counts as
            // none.
            if (letters >= 3) {
                ++measures.words;
            }
            letters = 0;
        }
        if (cp >= 0x20 || cp == '\n' || cp == '\t') {
            ++measures.printable;
        }
        if (cp < 0x80 ? (cp >= '0' && cp <= '9') : is_digit(cp)) {
            ++measures.digits;
        }
    }
    // A run that reaches the end of the text has no character after it to close it.
    if (letters >= 3) {
        ++measures.words;
    }
    return measures;
}

}  // namespace irvo::services
