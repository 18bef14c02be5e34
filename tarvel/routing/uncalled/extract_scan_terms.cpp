#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "common/regex/uncalled/uncalled.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

constexpr std::size_t kMaxTerms = 8;

// Characters stripped from both ends of a plain token.
constexpr std::string_view kTokenTrimChars = ",.;:()[]{}";

// A plain token with one of these characters looks like code or a path.
constexpr std::string_view kCodeishChars = "_./\\():#";

// Texts of 2 to 80 characters between a pair of the same quote character.
const Regex& back_quoted_re() {
    static const Regex re(R"re(`([^`]{2,80})`)re");
    return re;
}

const Regex& double_quoted_re() {
    static const Regex re(R"re("([^"]{2,80})")re");
    return re;
}

const Regex& single_quoted_re() {
    static const Regex re(R"re('([^']{2,80})')re");
    return re;
}

// A search keyword (also inside a longer word) and the rest of the text after it.
const Regex& keyword_phrase_re() {
    static const Regex re(R"re((?:find|search for|search|look for|locate)\s+(.+)$)re");
    return re;
}

// Length in bytes of the longest keyword, "search for".
constexpr std::size_t kLongestKeyword = 10;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the keyword search may begin in a trimmed text without missing its first match. The
// phrase runs to the end of the text and holds no line break, and only white space lies
// between it and its keyword: so the keyword stands on the last line, or ends exactly where
// the white-space run holding the last line break begins. Starting the search there keeps it
// linear: a keyword on an earlier line would otherwise read to the end of its line and back.
std::size_t keyword_search_start(std::string_view text) {
    const std::size_t last_break = text.rfind('\n');
    if (last_break == std::string_view::npos) return 0;
    std::size_t run_start = last_break;
    while (run_start > 0) {
        std::size_t previous = run_start - 1;
        while (previous > 0 && is_continuation_byte(text[previous])) --previous;
        std::size_t pos = previous;
        if (!is_space(next_code_point(text, pos))) break;
        run_start = previous;
    }
    std::size_t start = run_start > kLongestKeyword ? run_start - kLongestKeyword : 0;
    while (start > 0 && is_continuation_byte(text[start])) --start;
    return start;
}

// Keeps candidate terms in order: white space collapsed, at least 2 characters, the first of
// each case-insensitive spelling, at most kMaxTerms of them.
class TermList {
public:
    // Adds the candidate when it qualifies; returns true once the list is full.
    bool add(std::string_view candidate) {
        std::string term;
        for (const std::string& word : split_whitespace(candidate)) {
            if (!term.empty()) term += ' ';
            term += word;
        }
        if (cp_length(term) < 2) return full();
        std::string folded = to_lower(term);
        for (const std::string& seen : seen_) {
            if (seen == folded) return full();
        }
        seen_.push_back(std::move(folded));
        terms_.push_back(std::move(term));
        return full();
    }

    bool full() const { return terms_.size() >= kMaxTerms; }
    std::vector<std::string> take() { return std::move(terms_); }

private:
    std::vector<std::string> terms_;
    std::vector<std::string> seen_;  // lower-cased forms of the kept terms
};

// The phrase after a search keyword: up to the first "?", "." or "!", 2 to 120 characters.
std::string keyword_phrase(std::string_view lowered) {
    const auto m = keyword_phrase_re().search(lowered, keyword_search_start(lowered));
    if (!m) return {};
    const std::string rest = trim(m->str(1));
    std::string phrase = trim(std::string_view(rest).substr(0, rest.find_first_of("?.!")));
    const std::size_t length = cp_length(phrase);
    if (length < 2 || length > 120) return {};
    return phrase;
}

// A plain token that looks like code or a path, without its surrounding punctuation.
std::string codeish_token(std::string_view token) {
    std::string stripped = trim_chars(trim(token), kTokenTrimChars);
    const std::size_t length = cp_length(stripped);
    if (length < 2 || length > 80) return {};
    if (stripped.find_first_of(kCodeishChars) == std::string::npos) return {};
    return stripped;
}

}  // namespace

std::vector<std::string> extract_scan_terms(std::string_view user_text) {
    std::string repaired;
    const std::string t = trim(valid_utf8_view(user_text, repaired));
    if (t.empty()) return {};

    TermList terms;
    for (const Regex* quoted : {&back_quoted_re(), &double_quoted_re(), &single_quoted_re()}) {
        for (const std::string& term : find_all(*quoted, t)) {
            if (terms.add(term)) return terms.take();
        }
    }
    if (const std::string phrase = keyword_phrase(to_lower(t)); !phrase.empty()) {
        if (terms.add(phrase)) return terms.take();
    }
    for (const std::string& token : split_whitespace(t)) {
        if (const std::string term = codeish_token(token); !term.empty()) {
            if (terms.add(term)) return terms.take();
        }
    }
    return terms.take();
}

}  // namespace irvo::routing
