#include <algorithm>

#include "tarvel/memory/memory.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::size_t kWholeChars = 8000;
constexpr std::size_t kHeadChars = 5200;
constexpr std::size_t kTailChars = 2800;

// NUL, and the control characters other than tab, line feed and carriage return.
bool is_dropped_control(char32_t c) {
    return c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}

// Whether the character stays in the cleaned text and is not white space (where trimming stops;
// the text rules' white space, not the tokenizer's).
bool is_inner(char32_t c) {
    return !is_dropped_control(c) && !irvo::is_space(c);
}

// Start of the character that ends at byte `end` of well-formed UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

// Appends the characters of text[begin, end) that the cleaning keeps.
void append_kept(std::string& out, std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t pos = begin; pos < end;) {
        const std::size_t start = pos;
        if (!is_dropped_control(next_code_point(text, pos))) out.append(text.substr(start, pos - start));
    }
}

}  // namespace

// Reads only what the text sent can hold: the characters up to the first 8001 kept ones from the
// front and the last 2800 from the back, besides the white space and control characters at both
// ends (and one check that the text is well-formed UTF-8, which repairs it when it is not).
std::string embedding_input_text(std::string_view text) {
    std::string repaired;
    const std::string_view valid = valid_utf8_view(text, repaired);

    // The cleaned, trimmed text lies between the first and the last character that is neither a
    // dropped control character nor white space.
    std::size_t begin = 0;
    while (begin < valid.size()) {
        std::size_t next = begin;
        if (is_inner(next_code_point(valid, next))) break;
        begin = next;
    }
    std::size_t end = valid.size();
    while (end > begin) {
        const std::size_t start = previous_start(valid, end);
        std::size_t probe = start;
        if (is_inner(next_code_point(valid, probe))) break;
        end = start;
    }

    // Up to kWholeChars kept characters, and where the head of a longer text ends.
    std::size_t kept = 0;
    std::size_t head_end = begin;
    std::size_t pos = begin;
    while (pos < end && kept <= kWholeChars) {
        if (!is_dropped_control(next_code_point(valid, pos))) {
            ++kept;
            if (kept == kHeadChars) head_end = pos;
        }
    }
    std::string cleaned;
    if (kept <= kWholeChars) {
        append_kept(cleaned, valid, begin, end);
        return cleaned;
    }

    // The tail: the last kTailChars kept characters, found walking back from the end.
    std::size_t tail_begin = end;
    for (std::size_t tail = 0; tail < kTailChars;) {
        tail_begin = previous_start(valid, tail_begin);
        std::size_t probe = tail_begin;
        if (!is_dropped_control(next_code_point(valid, probe))) ++tail;
    }
    append_kept(cleaned, valid, begin, head_end);
    cleaned += "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n";
    append_kept(cleaned, valid, tail_begin, end);
    return cleaned;
}

}  // namespace irvo::memory
