#define PCRE2_CODE_UNIT_WIDTH 8
#include "backend/memory/cl100k_splitter.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace irvo::memory {

namespace {

// JavaScript's white space ("\s" of the JavaScript encoder): tab, line feed, vertical tab, form
// feed, carriage return, the space separators, the line and paragraph separators and U+FEFF.
// PCRE2's own "\s" differs (it takes U+0085 and U+180E, and not U+FEFF), so the set is spelt out.
constexpr std::string_view kSpace = R"(\t\n\x{0B}\f\r\x{20}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

// The vocabulary's split pattern as the JavaScript encoder runs it, with "\s" written as kSpace:
//   ('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)
//   |[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+
std::string split_pattern() {
    const std::string space = "[" + std::string(kSpace) + "]";
    const std::string not_space = "[^" + std::string(kSpace) + "]";
    return R"((?:'s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D))"
           R"(|[^\r\n\p{L}\p{N}]?\p{L}+)"
           R"(|\p{N}{1,3})"
           R"(| ?[^)" + std::string(kSpace) + R"(\p{L}\p{N}]+[\r\n]*)"
           "|" + space + R"(*[\r\n]+)"
           "|" + space + "+(?!" + not_space + ")"
           "|" + space + "+";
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
    const CompiledPattern& pattern = compiled_pattern();
    pcre2_match_data* data = thread_match_data(pattern.code.get());
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
    const int found = pattern.jit
                          ? pcre2_jit_match(pattern.code.get(), subject, text_.size(), position_, 0, data, nullptr)
                          : pcre2_match(pattern.code.get(), subject, text_.size(), position_, PCRE2_NO_UTF_CHECK,
                                        data, nullptr);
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
