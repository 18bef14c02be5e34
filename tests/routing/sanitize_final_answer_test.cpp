/*
 * Checks sanitize_final_answer against fixed texts with their exact results and against random
 * texts. Each random test builds its texts from pieces that can set off one clean-up step alone,
 * the sources tail or the assistant labels, so a plain regular expression between two trims gives
 * the whole expected result. A piece that spelled a meta marker would bring paragraph dropping
 * into play and break that comparison.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/white_space.h"
#include "tests/routing/random_text.h"

namespace {

using irvo::routing::sanitize_final_answer;

// No marker may still hold another one once its last character is cut, or the ordinary-text check
// fails: "core policies" becomes "core policie", which does not contain "policy".
constexpr std::string_view kMetaMarkers[] = {
    "output rules",   "my response must", "do not mention", "analysis:",     "reasoning",
    "system message", "core policies",    "policy",         "tools",         "web research",
    "citation rules", "return only",      "tone & flow",    "output format", "scan grounding"};

TEST(SanitizeFinalAnswer, EveryMetaMarkerDropsItsParagraph) {
    for (const std::string_view marker : kMetaMarkers) {
        const std::string m(marker);
        std::string upper = m;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        // Markers count in any letter case and inside longer words: "xtoolsx" drops its paragraph
        // as "TOOLS" does.
        for (const std::string& first : {"Note: " + m + " here.", upper, "x" + m + "x"}) {
            // The two kept paragraphs lie four newlines and some blanks apart, yet come back
            // joined by one blank line.
            const std::string text = first + "\n\nThe answer is 4.\n \t\n\n\nIt is even.";
            EXPECT_EQ(sanitize_final_answer(text), "The answer is 4.\n\nIt is even.") << "'" << text << "'";
        }
        // A marker with a character missing is ordinary text.
        const std::string cut = m.substr(0, m.size() - 1);
        const std::string text = cut + "\n\nThe answer is 4.";
        EXPECT_EQ(sanitize_final_answer(text), text) << "'" << text << "'";
    }
}

TEST(SanitizeFinalAnswer, Examples) {
    // A marker phrase switches on paragraph dropping, and only then does a "System:" paragraph go
    // too. If every paragraph holds a marker the last one stays: "policy one" and "policy two"
    // give "policy two". A sources heading needs a newline after it, so "Sources:" at the end of
    // the text is kept.
    const struct {
        std::string_view text;
        std::string_view clean;
    } cases[] = {
        {"", ""},
        {"  \n\t\xC2\xA0", ""},
        {"\xEF\xBB\xBF  ", ""},
        {"FINAL ANSWER:", ""},
        {"FINAL ANSWER: Lisbon", "Lisbon"},
        {"\xEF\xBB\xBF"
         "final_answer - Lisbon\n",
         "Lisbon"},
        {"**Final Answer:** x", "** x"},
        {"\xE3\x80\x80Lisbon\xC2\xA0", "Lisbon"},
        // Without a marker phrase paragraphs stay, blank-line runs included.
        {"Para one.\n\nsystem: keep me", "Para one.\n\nsystem: keep me"},
        {"A\n\n\n\nB", "A\n\n\n\nB"},
        {"Output format: bullets.\n\nThe answer is 4.", "The answer is 4."},
        {"I used tools to check.\n\nParis is the capital.\n\n\n\nIt is big.", "Paris is the capital.\n\nIt is big."},
        {"Only tools here.", "Only tools here."},
        {"policy one\n\npolicy two", "policy two"},
        {"Analysis: think\n\nResult here\n\nSystem: x", "Result here"},
        {"POLICY stuff\n  \t\nReal answer", "Real answer"},
        {"I use tools\r\n\r\nAnswer", "Answer"},
        {"reasoning first\n\nassistant: hi", "hi"},
        // Labels at line starts go, elsewhere they stay.
        {"Assistant: Hello\nassistant:   there", "Hello\nthere"},
        {"One\n\n  ASSISTANT:\n\nTwo", "One\nTwo"},
        {"He said assistant: hi", "He said assistant: hi"},
        // Trailing sources sections.
        {"Answer text\n\nSources:\n- http://a\n- http://b", "Answer text"},
        {"Answer\n\nREFERENCES\nx", "Answer"},
        {"Answer\nreferences :  \n x", "Answer"},
        {"Answer\n\n\n\n\nSources:\nx", "Answer"},
        {"Answer\nSources\t:\t\n\nx\nSources:\ny", "Answer"},
        {"Answer\n\nSources: http://a", "Answer\n\nSources: http://a"},
        {"Answer\n\n## Sources\nx", "Answer\n\n## Sources\nx"},
        {"Answer\n\n**Sources**\nx", "Answer\n\n**Sources**\nx"},
        {"Answer\n\nSources:", "Answer\n\nSources:"},
        {"Answer\n\nSourcesx:\ny", "Answer\n\nSourcesx:\ny"},
        {"Answer\n\nSources: : \ny", "Answer\n\nSources: : \ny"},
        {"Answer\n\nSources \xE2\x80\xA8:\xE2\x80\xA8\ny", "Answer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_final_answer(c.text), c.clean) << "'" << c.text << "'";
    }
}

// The sources-tail expression in its plain form.
std::string cut_sources_tail_plainly(std::string_view text) {
    // Flag s lets .* run over newlines, so the first heading found takes all the rest with it. In
    // "Answer\n\n\n\n\nSources:\nx" the match starts at the third newline, and the outer trim
    // removes the two left over.
    static const irvo::Regex plain(R"re((?is)\n{1,3}(sources|references)\s*:?\s*\n.*$)re");
    return irvo::trim(plain.replace_all(irvo::trim(text), "", 1));
}

TEST(SanitizeFinalAnswer, SourcesTailAgreesWithThePlainExpression) {
    routing_test::RandomText random({"\n", "\n\n", " ", "\t", ":", "Sources", "sources", "REFERENCES", "x",
                                     "references", "\xE2\x80\xA8", "\r", "Source", "y z"},
                                    7);
    for (int sample = 0; sample < 30000; ++sample) {
        // The fixed word keeps the newlines before a heading from being trimmed off the front; the
        // expression needs at least one of them.
        const std::string text = "Answer" + random.next();
        ASSERT_EQ(sanitize_final_answer(text), cut_sources_tail_plainly(text)) << "'" << text << "'";
    }
}

// The assistant-label expression in its plain form.
std::string remove_labels_plainly(std::string_view text) {
    // The white space on both sides may span lines: in "One\n\n  ASSISTANT:\n\nTwo" the match
    // starts at the empty second line and ends before "Two", leaving "One\nTwo".
    static const irvo::Regex plain(R"re((?im)^\s*assistant:\s*)re");
    return irvo::trim(plain.replace_all(irvo::trim(text), ""));
}

TEST(SanitizeFinalAnswer, AssistantLabelsAgreeWithThePlainExpression) {
    routing_test::RandomText random({"assistant:", "Assistant:", "ASSISTANT :", "assistant", "\n", "\n\n", " ", "\t",
                                     "\r\n", "x", ":", "\xC2\x85", "\xE2\x80\xA8"},
                                    11);
    for (int sample = 0; sample < 30000; ++sample) {
        // No fixed word goes in front here, so that a label can also open the text.
        const std::string text = random.next();
        ASSERT_EQ(sanitize_final_answer(text), remove_labels_plainly(text)) << "'" << text << "'";
    }
}

}  // namespace
