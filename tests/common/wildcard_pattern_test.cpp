#include <gtest/gtest.h>

#include "common/text/wildcard_pattern.h"

namespace irvo {
namespace {

TEST(WildcardPattern, MatchesLikePythonsFnmatchcase) {
    const struct {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"src/a/b.ts", "**/*.ts", true},  // "*" crosses "/"
        {"b.ts", "**/*.ts", false},
        {".env", "*", true},  // no special leading "."
        {"a.TS", "*.ts", false},
        {"é.md", "?.md", true},  // one character, not one byte
        {"x1", "x[0-9]", true},
        {"x-", "x[!0-9]", true},
        {"x5", "x[!0-9]", false},
        {"x]", "x[]]", true},
        {"x[", "x[", true},     // an unclosed "[" is itself
        {"x^", "x[^a]", true},  // "^" is no negation here
        {"xb", "x[z-a]", false},
        {"a\\b", "a\\b", true},  // no escape character
        {"abcabd", "*ab?", true},
        {"", "*", true},
        {"", "?", false},
        {"node_modules/x/index.js", "**/node_modules/**", false},
        {"web/node_modules/x/index.js", "**/node_modules/**", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardPattern(c.pattern).matches(c.name), c.matches) << c.name << " ~ " << c.pattern;
}

}  // namespace
}  // namespace irvo
