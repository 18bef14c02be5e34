#define PCRE2_CODE_UNIT_WIDTH 8
#include "tarvel/memory/cl100k_splitter.h"

#include <pcre2.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/text/code_points.h"

namespace irvo::memory {

namespace {

// JavaScript's white space ("\s" of the JavaScript encoder): tab, line feed, vertical tab, form
// feed, carriage return, the space separators, the line and paragraph separators and U+FEFF.
// PCRE2's own "\s" differs (it takes U+0085 and U+180E, and not U+FEFF), so the set is spelt out.
struct CodeRange {
    char32_t first;
    char32_t last;
};
constexpr CodeRange kSpaceRanges[] = {
    {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
    {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF},
};

bool is_pattern_space(char32_t cp) {
    for (const CodeRange& range : kSpaceRanges) {
        if (cp >= range.first && cp <= range.last) {
            return true;
        }
    }
    return false;
}

// The white-space set as the inside of a PCRE2 character class.
std::string space_class_items() {
    std::string items;
    const auto hex = [](char32_t cp) {
        char text[16];
        std::snprintf(text, sizeof text, "\\x{%X}", static_cast<unsigned>(cp));
        return std::string(text);
    };
    for (const CodeRange& range : kSpaceRanges) {
        items += hex(range.first);
        if (range.last != range.first) {
            items += "-" + hex(range.last);
        }
    }
    return items;
}

// The vocabulary's split pattern as the JavaScript encoder runs it, with "\s" written out:
//   ('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)
//   |[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
std::string split_pattern() {
    const std::string spaces = space_class_items();
    const std::string space = "[" + spaces + "]";
    const std::string not_space = "[^" + spaces + "]";
    return R"((?:'s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D))"
           R"(|[^\r\n\p{L}\p{N}]?\p{L}+)"
           R"(|\p{N}{1,3})"
           R"(| ?[^)" +
           spaces +
           R"(\p{L}\p{N}]+[\r\n]*)"
           "|" +
           space +
           R"(*[\r\n]+)"
           "|" +
           space + "+(?!" + not_space +
           ")"
           "|" +
           space + "+";
}

// Where the piece starting at `position` ends when at least two white-space characters start
// there, or 0 otherwise. There only the three white-space alternatives of the pattern can match,
// and they are worked out here by one scan of the run: the regex engine would backtrack over the
// whole run, which fails on its match limit for runs of some ten million characters.
//   \s*[\r\n]+  when the run holds a line break: up to and including its last one;
//   \s+(?!\S)   otherwise: the whole run at the end of the text, else all but its last character
//               (which then leads the next piece).
std::size_t white_space_piece_end(std::string_view text, std::size_t position) {
    std::size_t end = position;
    std::size_t last_start = position;
    std::size_t after_line_break = 0;
    std::size_t count = 0;
    while (end < text.size()) {
        std::size_t next = end;
        const char32_t cp = next_code_point(text, next);
        if (!is_pattern_space(cp)) {
            break;
        }
        if (cp == U'\r' || cp == U'\n') {
            after_line_break = next;
        }
        last_start = end;
        end = next;
        ++count;
    }
    if (count < 2) {
        return 0;
    }
    if (after_line_break != 0) {
        return after_line_break;
    }
    return end == text.size() ? end : last_start;
}

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct CompiledPattern {
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    bool jit = false;
};

const CompiledPattern& compiled_pattern() {
    static const CompiledPattern compiled = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        CompiledPattern result;
        const std::string pattern = split_pattern();
        result.code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                        PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &error, &offset, nullptr));
        if (!result.code) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            throw std::runtime_error("tokenizer split pattern does not compile: " +
                                     std::string(reinterpret_cast<const char*>(message)));
        }
        result.jit = pcre2_jit_compile(result.code.get(), PCRE2_JIT_COMPLETE) == 0;
        return result;
    }();
    return compiled;
}

pcre2_match_data* thread_match_data(const pcre2_code* code) {
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    return data.get();
}

}  // namespace

bool Cl100kSplitter::next(std::string_view& piece) {
    if (position_ >= text_.size()) {
        return false;
    }
    if (const std::size_t end = white_space_piece_end(text_, position_); end != 0) {
        piece = text_.substr(position_, end - position_);
        position_ = end;
        return true;
    }
    const CompiledPattern& pattern = compiled_pattern();
    pcre2_match_data* data = thread_match_data(pattern.code.get());
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
    const int found =
        pattern.jit
            ? pcre2_jit_match(pattern.code.get(), subject, text_.size(), position_, 0, data, nullptr)
            : pcre2_match(pattern.code.get(), subject, text_.size(), position_, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (found == PCRE2_ERROR_NOMATCH) {
        position_ = text_.size();
        return false;
    }
    if (found < 0) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(found, message, sizeof message);
        throw std::runtime_error("tokenizer split failed: " + std::string(reinterpret_cast<const char*>(message)));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Every alternative takes at least one character, so each match moves forward.
    if (ovector[1] <= ovector[0]) {
        throw std::logic_error("tokenizer split pattern matched no character");
    }
    piece = text_.substr(ovector[0], ovector[1] - ovector[0]);
    position_ = ovector[1];
    return true;
}

}  // namespace irvo::memory
