/*
 * Tests code points for white space, and uses that test to trim texts and cut them into words.
 * Trimming goes through one template that takes the ends to trim and a predicate, either white
 * space or membership in a caller's set, and yields a view that the string-returning functions
 * copy. The word walk runs forward once and hands out views into the text, which split_whitespace
 * copies into its list.
 */
#include "common/text/white_space.h"
#include "common/text/code_points.h"

#include <algorithm>

namespace irvo {

namespace {

// Bytes [begin, end) of the text left after dropping leading / trailing code points for which
// `drop` is true.
template <typename Pred>
std::string_view trim_view(std::string_view text, bool left, bool right, Pred drop) {
    std::size_t begin = 0;
    if (left) {
        while (begin < text.size()) {
            std::size_t next = begin;
            // next_code_point moves the position it is given, so it works on a copy and begin
            // passes a code point only once that is to be dropped.
            if (!drop(next_code_point(text, next))) break;
            begin = next;
        }
    }
    std::size_t end = text.size();
    if (right) {
        while (end > begin) {
            // Step back to the start of the last code point (at most 4 bytes back).
            std::size_t start = end - 1;
            while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
                --start;
            }
            // Decoding forward checks the guessed start. For "a" followed by a stray 0x80, start
            // lands on the "a", whose decoding ends one byte short of end, so 0x80 is judged
            // alone.
            std::size_t probe = start;
            char32_t cp = next_code_point(text, probe);
            if (probe != end) {
                // The bytes before `end` do not form one sequence: the last byte is a unit by itself.
                start = end - 1;
                probe = start;
                cp = next_code_point(text, probe);
            }
            if (!drop(cp)) break;
            end = start;
        }
    }
    return text.substr(begin, end - begin);
}

// is_space is overloaded, so its bare name would not let the template deduce Pred; this name
// stands for one function.
bool is_space_cp(char32_t cp) {
    return is_space(cp);
}

}  // namespace

bool is_space(char32_t cp) {
    // U+000E to U+001B lie between the two ranges and are not white space.
    if (cp <= 0x20) return cp >= 0x1C || (cp >= 0x09 && cp <= 0x0D);
    if (cp < 0x85) return false;
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool is_space(std::string_view text) {
    // The loop below would answer true for an empty text.
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_space(next_code_point(text, pos))) return false;
    }
    return true;
}

std::string trim(std::string_view text) {
    return std::string(trim_view(text, true, true, is_space_cp));
}

std::string_view trim_view(std::string_view text) {
    return trim_view(text, true, true, is_space_cp);
}

std::string ltrim(std::string_view text) {
    return std::string(trim_view(text, true, false, is_space_cp));
}

std::string rtrim(std::string_view text) {
    return std::string(trim_view(text, false, true, is_space_cp));
}

namespace {

// Holds decoded code points, so a multi-byte character is compared whole and never byte by byte.
// An empty set drops nothing.
struct InSet {
    std::u32string set;
    bool operator()(char32_t cp) const { return set.find(cp) != std::u32string::npos; }
};

}  // namespace

std::string trim_chars(std::string_view text, std::string_view chars) {
    return std::string(trim_view(text, true, true, InSet{to_u32(chars)}));
}

std::string ltrim_chars(std::string_view text, std::string_view chars) {
    return std::string(trim_view(text, true, false, InSet{to_u32(chars)}));
}

std::string rtrim_chars(std::string_view text, std::string_view chars) {
    return std::string(trim_view(text, false, true, InSet{to_u32(chars)}));
}

void for_each_word(std::string_view text, const std::function<bool(std::string_view)>& visit) {
    std::size_t pos = 0;
    // npos means that no word is open. In "ab c" a word opens at 0, the space at 2 hands out "ab",
    // and "c" opens at 3 and is handed out after the loop.
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const bool space = is_space(next_code_point(text, pos));
        if (space && word_start != std::string_view::npos) {
            if (!visit(text.substr(word_start, at - word_start))) return;
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = at;
        }
    }
    // A word that runs to the end has no space to close it. The visitor's answer no longer matters
    // here.
    if (word_start != std::string_view::npos) visit(text.substr(word_start));
}

std::vector<std::string> split_whitespace(std::string_view text) {
    std::vector<std::string> words;
    for_each_word(text, [&](std::string_view word) {
        words.emplace_back(word);
        return true;
    });
    return words;
}

}  // namespace irvo
