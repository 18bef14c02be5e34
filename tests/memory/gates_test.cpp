#include <gtest/gtest.h>

#include <string>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"

namespace irvo::memory {
namespace {

struct Case {
    std::string text;
    bool expected;
};

TEST(AckMessage, WholeTextAfterTrimmingCaseAndSpacing) {
    const Case cases[] = {
        {"", true},
        {" \t\n ", true},
        {"\u3000\u00a0\u2028", true},  // Unicode white space only
        {"got   it", true},
        {"  THANKS  ", true},
        {"\u3000Sounds\u00a0\u00a0Good\u2029", true},
        {"k", true},
        {"thanks!", false},
        {"thank you so much", false},
        {"okey", false},
        {"\U0001F44D", true},    // thumbs-up
        {"\u2705\u2705", true},  // two check marks
        {"!!!", true},
        {" \U0001F64F\U0001F642\U0001F60E ", true},
        {"....", false},                   // four characters
        {"ok.", false},                    // letters are not symbols
        {"\U0001F44D\uFE0F", false},       // variation selector
        {"\U0001F44D\U0001F3FD", false},   // skin-tone modifier
        {"\U0001F44D \U0001F44D", false},  // the blank is no symbol
        {"\xff\xfe", false},               // malformed UTF-8 does not crash
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_is_ack_message(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(VectorRecallGate, AcksShortStatementsQuestionsAndRecallPhrases) {
    const Case cases[] = {
        {"", false},
        {"sounds good", false},
        {"I bought a red bike", false},      // 19 characters, no "?", no phrase
        {"I bought a red bikes", true},      // 20 characters
        {"  I bought a red bike  ", false},  // blanks around do not count
        {"I bought  a red bike", true},      // blanks inside do
        {"why?", true},
        {"as we agreed", true},
        {"What did we decide", true},  // "what did we", no "?"
        {"what  did we", false},       // phrase with two blanks does not match
        {"PREVIOUSLY", true},          // phrase inside a longer word, any case
        {"Remember", true},
        {"\U0001F44D", false},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9\u00e9",
         false},  // 19 characters, 38 bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_should_use_vector_recall(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(FactGate, BlockPhrasesWinThenRecallAndPlanPhrases) {
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"hello there", false},
        {"I feel like we should plan the launch", false},
        {"I don't need a plan, just tell me", false},
        {"what's the status of the beta", true},
        {"remind me what I said", true},
        {"  REMIND ME  ", true},
        {"Can you explain this?", false},                // "explain" does not hold "plan" (p-l-a-i-n)
        {"Tell me about the planet", true},              // "plan" inside "planet"
        {"what a special costume", true},                // "spec", "cost" inside longer words
        {"I don\u2019t need a plan", true},              // typographic apostrophe: only "plan" matches
        {"My Hispanic heritage and the budget", false},  // "panic" inside a word blocks
        {"i\u00a0feel the budget", true},                // "i feel" needs a plain blank
        {"Summarise this.\n\n[Attachment]\nThe budget for Q3 is 10k", true},
        {"Summarise this.\n\n[Attachment]\nThe budget causes anxiety", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_should_inject_facts(c.text), c.expected) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace irvo::memory
