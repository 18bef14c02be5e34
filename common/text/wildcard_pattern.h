#pragma once

// Shell-style wildcards.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo {

// A shell-style pattern, read once for matching many names. matches() is
// fnmatch.fnmatchcase(name, pattern): the whole name against the pattern, case-sensitive, by
// code points. "*" matches any run of characters ("/" and a leading "." included), "?" one
// character, "[...]" one character of the set (ranges such as "a-z"; "[!...]" one character
// outside it; a "]" right after the opening is part of the set; a "[" without its "]" stands
// for itself). Every other character stands for itself; there is no escape character.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::string_view name) const;

    // One element of the pattern: a character, "?", "*" or a set.
    struct Token {
        enum class Kind { literal, any, star, set };
        Kind kind = Kind::literal;
        char32_t literal = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // a set's inclusive ranges
    };

private:
    std::vector<Token> tokens_;
    std::string required_;  // the longest run of plain characters: a name without it never matches
};

}  // namespace irvo
