/*
 * Compiles a shell-style pattern into tokens once, then matches names against them. The
 * constructor also keeps the longest run of literal characters as UTF-8, which lets matching
 * reject most hopeless names with a plain substring search. Names that pass are walked code point
 * by code point, with the last star as the one place to go back to.
 */
#include "common/text/wildcard_pattern.h"
#include "common/text/code_points.h"

namespace irvo {
namespace {

using Token = WildcardPattern::Token;

bool token_matches(const Token& token, char32_t c) {
    switch (token.kind) {
        case Token::Kind::literal:
            return c == token.literal;
        case Token::Kind::any:
        case Token::Kind::star:
            return true;
        case Token::Kind::set: {
            bool in = false;
            // With no ranges, as from "[z-a]", nothing is in the set, so the negated form "[!z-a]"
            // matches any one character.
            for (const auto& [low, high] : token.ranges) in = in || (low <= c && c <= high);
            return in != token.negated;
        }
    }
    return false;
}

// The set that starts at pattern[open] ("["); false when it has no closing "]".
bool parse_set(const std::u32string& pattern, std::size_t open, Token& token, std::size_t& next) {
    std::size_t end = open + 1;
    if (end < pattern.size() && pattern[end] == U'!') ++end;
    // A "]" in first place is a member, so the search for the closing one starts after it: "[]a]"
    // holds "]" and "a".
    if (end < pattern.size() && pattern[end] == U']') ++end;
    while (end < pattern.size() && pattern[end] != U']') ++end;
    if (end >= pattern.size()) return false;

    token.kind = Token::Kind::set;
    std::size_t i = open + 1;
    if (pattern[i] == U'!') {
        token.negated = true;
        ++i;
    }
    while (i < end) {
        const char32_t low = pattern[i];
        // A hyphen makes a range only with a character after it inside the set; "[a-]" holds "a"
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
    return true;
}

}  // namespace

WildcardPattern::WildcardPattern(std::string_view text) {
    const std::u32string pattern = to_u32(text);
    for (std::size_t i = 0; i < pattern.size();) {
        Token token;
        token.literal = pattern[i];
        std::size_t next = i + 1;
        if (pattern[i] == U'*') {
            token.kind = Token::Kind::star;
            // Adjacent stars match the same as one, so the later ones are left out.
            if (!tokens_.empty() && tokens_.back().kind == Token::Kind::star) {
                i = next;
                continue;
            }
        } else if (pattern[i] == U'?') {
            token.kind = Token::Kind::any;
        } else if (pattern[i] == U'[') {
            Token set;
            // On failure next is unchanged and the token stays a literal "[", so "[ab" becomes
            // three literals.
            if (parse_set(pattern, i, set, next)) token = std::move(set);
        }
        tokens_.push_back(std::move(token));
        i = next;
    }
    std::string run;
    for (const Token& token : tokens_) {
        if (token.kind == Token::Kind::literal) {
            append_utf8(run, token.literal);
            // For "a*bcd?e" this ends as "bcd"; among runs of equal length the first is kept.
            if (run.size() > required_.size()) required_ = run;
        } else {
            run.clear();
        }
    }
}

bool WildcardPattern::matches(std::string_view name) const {
    // A pattern without literals leaves required_ empty, which is found in every name.
    if (name.find(required_) == std::string_view::npos) return false;
    // Greedy matching that backs up to the last star: linear in practice, quadratic at worst.
    std::size_t t = 0, n = 0;
    std::size_t star_token = std::string_view::npos, star_name = 0;
    while (n < name.size()) {
        std::size_t after = n;
        const char32_t c = next_code_point(name, after);
        if (t < tokens_.size() && tokens_[t].kind == Token::Kind::star) {
            // The star takes nothing at first; star_name marks where the text after it begins.
            star_token = t++;
            star_name = n;
        } else if (t < tokens_.size() && token_matches(tokens_[t], c)) {
            ++t;
            n = after;
        } else if (star_token != std::string_view::npos) {
            // Lets the star take one more character and retries from there. With "*ab" on "aab",
            // "b" fails at offset 1, the star takes the first "a", and "ab" then matches.
            t = star_token + 1;
            next_code_point(name, star_name);
            n = star_name;
        } else {
            return false;
        }
    }
    while (t < tokens_.size() && tokens_[t].kind == Token::Kind::star) ++t;
    return t == tokens_.size();
}

}  // namespace irvo
