/*
 * Checks extract_scan_terms on fixed texts and, for its keyword phrase, against a plain expression
 * on random ones. The terms come out in a fixed order: text in backquotes, in double quotes, in
 * single quotes, then the phrase after a word such as "find", then code-like tokens. Terms equal
 * but for letter case are given once, in the first spelling, and the list ends at eight.
 */
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "tests/routing/random_text.h"

namespace {

using irvo::routing::extract_scan_terms;
using Terms = std::vector<std::string>;

TEST(ExtractScanTerms, Examples) {
    const std::string a120(120, 'a');
    const std::string a121(121, 'a');
    // With its underscore this is a code-like token of 80 characters, the longest taken; code81 is
    // one over. The phrase after a keyword has its own limit of 120, which a120 meets and a121
    // passes.
    const std::string code80 = std::string(79, 'x') + "_";
    const std::string code81 = std::string(80, 'x') + "_";
    const std::string quoted80(80, 'q');
    // A quoted piece needs two characters. In "`a` then `b`" the a is too short, so the mark that
    // closes it pairs with the one that opens b, and "then" comes out. The apostrophe of "what's"
    // opens a quotation in the same way, giving "s in".
    const struct {
        std::string text;
        Terms terms;
    } cases[] = {
        {"", {}},
        {" \t\n\xC2\xA0", {}},
        {"hello there", {}},
        {"find config in app.js", {"config in app", "app.js"}},
        {"look at parse_config() now", {"parse_config"}},
        {"call foo() please", {}},
        {"Notes.txt and notes.txt", {"Notes.txt"}},
        {"`a` then `b`", {"then"}},
        {"search for \"exact phrase\" in `src/main.py`",
         {"src/main.py", "exact phrase", "\"exact phrase\" in `src/main", "`src/main.py`"}},
        {"`aa` `bb` `cc` `dd` `ee` `ff` `gg` `hh` `ii` find x.y", {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh"}},
        {"\"d1\" `b1` 'm1' locate Zeta", {"b1", "d1", "m1", "zeta"}},
        {"`a   b\nc`", {"a b c"}},
        {"`A b` and `a B`", {"A b"}},
        {"what's in 'config.yaml' and 'x'", {"s in", "and", "'config.yaml'"}},
        {"Pathfind The Route", {"the route"}},
        {"Where can I find the Login page? thanks", {"the login page"}},
        {"find foo\nbar", {}},
        {"find\nfoo bar", {"foo bar"}},
        {"Search for it.", {"it"}},
        {"search for x.", {}},
        {"locate   the\t\tthing", {"the thing"}},
        {"find " + a120, {a120}},
        {"find " + a121, {}},
        {code80, {code80}},
        {code81, {}},
        {"`" + quoted80 + "`", {quoted80}},
        {"(src/app.py), [a:b]; {x#y}.", {"src/app.py", "a:b", "x#y"}},
        {"!foo.bar?", {"!foo.bar?"}},
        {"C:\\Users\\me", {"C:\\Users\\me"}},
        {"\xC3\x89t\xC3\xA9_2024 \xC3\xA9T\xC3\x89_2024", {"\xC3\x89t\xC3\xA9_2024"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_scan_terms(c.text), c.terms) << "'" << c.text << "'";
    }
}

// Texts without quotes or code-like characters: the only term is the keyword phrase, found
// here with the plain expression over the whole text.
TEST(ExtractScanTerms, KeywordPhraseAgreesWithThePlainExpression) {
    // The text is lower-cased before this runs, so no case flag is needed. The phrase must reach
    // the end of the text without a newline: "find foo\nbar" gives nothing.
    static const irvo::Regex plain(R"re((?:find|search for|search|look for|locate)\s+(.+)$)re");
    routing_test::RandomText random({"find", "Search for", "search", "look for", "LOCATE", " ", "\n", "\n \n", "\t",
                                     "x", "Yz", "?", "\xC3\xA9", "finder"},
                                    13);
    for (int sample = 0; sample < 30000; ++sample) {
        const std::string text = random.next();
        Terms expected;
        if (const auto m = plain.search(irvo::to_lower(irvo::trim(text)))) {
            const std::string rest = irvo::trim(m->str(1));
            // Without a question mark find gives npos and substr keeps the rest whole.
            const std::string phrase = irvo::trim(rest.substr(0, rest.find('?')));
            // Counted in code points and before inner white space is collapsed: "find é" leaves
            // one character, though two bytes, and so no term.
            const std::size_t length = irvo::cp_length(phrase);
            if (length >= 2 && length <= 120) {
                expected.push_back(irvo::trim(irvo::Regex(R"(\s+)").replace_all(phrase, " ")));
            }
        }
        ASSERT_EQ(extract_scan_terms(text), expected) << "'" << text << "'";
    }
}

}  // namespace
