/*
 * Matches a whole name against a wildcard pattern, code point by code point. The pattern is first
 * compiled into a list of tokens, then one loop walks the tokens and the name together. When a
 * character does not fit, the walk returns to the latest star and lets it take one character more;
 * earlier stars are not tried again.
 */
#include <utility>
#include <vector>

#include "common/text/text.h"

namespace irvo {
namespace {

// One element of a compiled pattern.
struct Token {
    enum class Kind { literal, any, star, set };
    explicit Token(Kind k, char32_t c = 0) : kind(k), literal(c) {}

    Kind kind;
    char32_t literal;
    bool negated = false;
    // Empty for a set such as "[z-a]", which matches no character; its negation "[!z-a]" matches
    // every one.
    std::vector<std::pair<char32_t, char32_t>> ranges;  // set: inclusive ranges

    bool matches(char32_t c) const {
        switch (kind) {
            case Kind::literal: return c == literal;
            case Kind::any: return true;
            case Kind::star: return true;
            case Kind::set: {
                bool in = false;
                for (const auto& [low, high] : ranges) in = in || (low <= c && c <= high);
                return in != negated;
            }
        }
        return false;
    }
};

// The set that starts at pattern[open] ("["), or nullopt when it has no closing "]".
std::optional<Token> parse_set(const std::u32string& pattern, std::size_t open, std::size_t& next) {
    std::size_t end = open + 1;
    if (end < pattern.size() && pattern[end] == U'!') ++end;
    // A "]" in first place is a member, so "[]a]" holds "]" and "a", while "[]" has no closing
    // bracket and gives nullopt.
    if (end < pattern.size() && pattern[end] == U']') ++end;
    while (end < pattern.size() && pattern[end] != U']') ++end;
    if (end >= pattern.size()) return std::nullopt;

    Token token(Token::Kind::set);
    std::size_t i = open + 1;
    if (pattern[i] == U'!') {
        token.negated = true;
        ++i;
    }
    while (i < end) {
        const char32_t low = pattern[i];
        // A "-" makes a range only with a character on both sides inside the set: "[a-]" holds "a"
        // and "-".
        if (i + 2 < end && pattern[i + 1] == U'-') {
            const char32_t high = pattern[i + 2];
            if (low <= high) token.ranges.emplace_back(low, high);  // "z-a" is empty
            i += 3;
        } else {
            token.ranges.emplace_back(low, low);
            ++i;
        }
    }
    next = end + 1;
    return token;
}

std::vector<Token> compile(std::string_view text) {
    const std::u32string pattern = to_u32(text);
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        const char32_t c = pattern[i];
        if (c == U'*') {
            if (tokens.empty() || tokens.back().kind != Token::Kind::star) tokens.emplace_back(Token::Kind::star);
            ++i;
        } else if (c == U'?') {
            tokens.emplace_back(Token::Kind::any);
            ++i;
        } else if (c == U'[') {
            std::size_t next = 0;
            if (std::optional<Token> set = parse_set(pattern, i, next)) {
                tokens.push_back(std::move(*set));
                i = next;
            } else {
                // Only the "[" becomes a literal and the scan goes on right after it, so the star
                // in "[a*" still works.
                tokens.emplace_back(Token::Kind::literal, c);
                ++i;
            }
        } else {
            tokens.emplace_back(Token::Kind::literal, c);
            ++i;
        }
    }
    return tokens;
}

}  // namespace

bool fnmatch_case(std::string_view name_text, std::string_view pattern_text) {
    const std::vector<Token> tokens = compile(pattern_text);
    const std::u32string name = to_u32(name_text);
    // Greedy matching that backs up to the last star: linear in practice, quadratic at worst.
    std::size_t t = 0, n = 0;
    std::size_t star_token = std::u32string::npos, star_name = 0;
    while (n < name.size()) {
        // Tested before matches(), which answers true for a star and would make it take exactly
        // one character.
        if (t < tokens.size() && tokens[t].kind == Token::Kind::star) {
            star_token = t++;
            star_name = n;
        } else if (t < tokens.size() && tokens[t].matches(name[n])) {
            ++t;
            ++n;
        } else if (star_token != std::u32string::npos) {
            // With "*ab" and "aab", "b" fails at index 1; the star then takes the first "a" and
            // the walk restarts at index 1, where "ab" fits.
            t = star_token + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Kind::star) ++t;
    // The name is used up, so a token left over that is not a star means no match: "a?" refuses
    // "a".
    return t == tokens.size();
}

}  // namespace irvo
