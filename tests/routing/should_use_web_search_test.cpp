/*
 * Pins down when should_use_web_search says yes. An image means no. Without one, an explicit word
 * is enough, project files or not, while a question hint also needs an ASCII question mark and no
 * project files. Both lists match whole words in either letter case; the first two tests run
 * through them and the last mixes the rules.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/routing/routing.h"
#include "tests/support/ascii_upper.h"

namespace {

using irvo::routing::should_use_web_search;
using irvo::test::ascii_upper;

// Singular and plural are both listed because matching is by whole word: "reference" does not
// cover "references".
constexpr std::string_view kExplicitWords[] = {"search",      "google",     "look up",   "lookup",
                                               "find online", "on the web", "browse",    "web search",
                                               "sources",     "citations",  "reference", "references"};

// No hint may contain an explicit word as a whole word, since the test below expects no as soon as
// there are project files.
constexpr std::string_view kQuestionHints[] = {
    "latest", "recent", "today",     "this week", "breaking", "news",   "release notes", "price",      "rates",
    "odds",   "lines",  "standings", "scores",    "schedule", "verify", "confirm",       "fact check", "fact-check"};

TEST(ShouldUseWebSearch, EveryExplicitWordAsksForTheWeb) {
    for (const std::string_view word : kExplicitWords) {
        const std::string w(word);
        // None of these texts has a question mark, so a yes can come from the explicit word alone.
        for (const std::string& text :
             {w, ascii_upper(w), "please " + w + " it", "(" + w + ")", "\xE3\x80\x80" + w + "\xC2\xA0"}) {
            // With or without project files and question mark; never with an image.
            EXPECT_TRUE(should_use_web_search(text, false, false)) << "'" << text << "'";
            EXPECT_TRUE(should_use_web_search(text, true, false)) << "'" << text << "'";
            EXPECT_FALSE(should_use_web_search(text, false, true)) << "'" << text << "'";
        }
        // Inside a longer word (ASCII or not) the word does not count. ("x" + "web search" still
        // holds the whole word "search".)
        if (word == "web search") continue;
        // The two bytes before the word in the third text are the letter é: a word boundary that
        // knew only ASCII would see a word start after them.
        for (const std::string& text : {"x" + w, w + "x", "\xC3\xA9" + w, w + "_1"}) {
            EXPECT_FALSE(should_use_web_search(text, false, false)) << "'" << text << "'";
        }
    }
}

TEST(ShouldUseWebSearch, EveryQuestionHintNeedsAQuestionMarkAndNoFiles) {
    for (const std::string_view hint : kQuestionHints) {
        const std::string h(hint);
        // The question mark may stand anywhere, even before the hint.
        for (const std::string& text :
             {"what about " + h + "?", ascii_upper(h) + "?", "? " + h, "\xC2\xA0" + h + " ?\xE3\x80\x80"}) {
            EXPECT_TRUE(should_use_web_search(text, false, false)) << "'" << text << "'";
            EXPECT_FALSE(should_use_web_search(text, true, false)) << "'" << text << "'";
            EXPECT_FALSE(should_use_web_search(text, false, true)) << "'" << text << "'";
        }
        EXPECT_FALSE(should_use_web_search("what about " + h, false, false)) << h;
        // The question mark is there, so the no comes from the added s: "prices" is not the word
        // "price".
        EXPECT_FALSE(should_use_web_search("what about " + h + "s?x?", false, false)) << h;
    }
}

TEST(ShouldUseWebSearch, Examples) {
    // Rows repeat a text with other flags to show which rule wins: project files leave "search" at
    // yes but turn "price" to no, and an image turns even "search" to no.
    const struct {
        std::string_view text;
        bool has_files;
        bool has_image;
        bool web;
    } cases[] = {
        {"", false, false, false},
        {" \n\t\xC2\xA0", false, false, false},
        {"search the web for hiking trails", false, false, true},
        {"search the web for hiking trails", true, false, true},
        {"search the web for hiking trails", false, true, false},
        {"search the web for hiking trails", true, true, false},
        {"research this topic", false, false, false},
        {"what are the prices?", false, false, false},
        {"what is the price?", false, false, true},
        {"what is the price?", true, false, false},
        {"latest version", false, false, false},
        {"latest version?", false, false, true},
        {"SEARCH for it", false, false, true},
        {"Fact-Check this?", false, false, true},
        {"fact checking?", false, false, false},
        {"how are you?", false, false, false},
        {"news\xEF\xBC\x9F", false, false, false},  // full-width question mark
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_use_web_search(c.text, c.has_files, c.has_image), c.web)
            << "'" << c.text << "' has_files=" << c.has_files << " has_image=" << c.has_image;
    }
}

}  // namespace
