/*
 * Checks the removal of leading "final answer" markers from a text in two ways. A table of
 * examples fixes the intended result for single forms, and a comparison on random texts holds the
 * function against a simple loop that applies one regular expression again and again.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/memory/memory.h"
#include "tests/routing/random_text.h"
#include "common/regex/regex.h"

namespace {

using irvo::memory::strip_final_answer_prefix;

TEST(StripFinalAnswerPrefix, Examples) {
    // Up to three marks may stand on each side of the words, and a run of colons or dashes may
    // follow. "**Final Answer:** x" leaves "** x" because the closing marks come after the colon,
    // and "__FINAL_ANSWER__:: -- x" leaves "-- x" because a blank ends the run. Without a marker,
    // outer blanks stay.
    const struct {
        std::string_view text;
        std::string_view stripped;
    } cases[] = {
        {"", ""},
        {"FINAL ANSWER: Lisbon", "Lisbon"},
        {"final_answer - Lisbon", "Lisbon"},
        {"FINAL ANSWER \xE2\x80\x94 Lisbon", "Lisbon"},  // em dash
        {"Final Answer\xE2\x80\x93Lisbon", "Lisbon"},    // en dash
        {"FINAL ANSWER: FINAL_ANSWER: x", "x"},
        {"final answer final answer x", "x"},
        {"**Final Answer**: x", "x"},
        {"**Final Answer:** x", "** x"},
        {"`FINAL ANSWER` : x", "x"},
        {"__FINAL_ANSWER__:: -- x", "-- x"},
        {"Final answer is 42", "is 42"},
        {"FINALANSWER: x", "FINALANSWER: x"},
        {"x FINAL ANSWER: y", "x FINAL ANSWER: y"},
        {"****FINAL ANSWER: x", "****FINAL ANSWER: x"},
        {"> FINAL ANSWER: x", "> FINAL ANSWER: x"},
        {"FINAL\tANSWER: x", "FINAL\tANSWER: x"},  // the gap needs a space or "_"
        {"FINAL\xC2\xA0"
         "ANSWER: x",
         "FINAL\xC2\xA0"
         "ANSWER: x"},
        {"FINAL \t ANSWER: x", "x"},
        {"FINAL\n_\nANSWER: x", "x"},
        {"FINAL _ ANSWER: x", "x"},
        {"FINAL__ANSWER: x", "FINAL__ANSWER: x"},
        {"FINAL _ _ANSWER: x", "FINAL _ _ANSWER: x"},
        {"FINAL  ANSWER", ""},
        {"  \n FINAL ANSWER:\n\nLisbon  ", "Lisbon  "},
        {"  hello", "  hello"},
        {"hello  \n", "hello  \n"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "FINAL ANSWER: x",
         "x"},
        {"\xEF\xBB\xBFhello ", "hello "},
        {"hello\xEF\xBB\xBF", "hello\xEF\xBB\xBF"},
        {"\xE3\x80\x80"
         "final answer\xE3\x80\x80:\xE3\x80\x80x",
         "x"},
        {"FINAL ANSWER: \xFF", "\xEF\xBF\xBD"},  // invalid UTF-8 reads as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(strip_final_answer_prefix(c.text), c.stripped) << "'" << c.text << "'";
    }
}

// The marker expression in its plain form, cut off one match at a time.
std::string strip_one_marker_at_a_time(std::string text) {
    // Static, so the expression is compiled once and not for each of the 30000 samples.
    static const irvo::Regex plain(
        "(?is)^\\s*(?:[`*_]{1,3}\\s*)?FINAL\\s*[_ ]\\s*ANSWER\\s*(?:\\s*[`*_]{1,3})?\\s*"
        "(?:[:\\-\u2013\u2014]+)?\\s*");
    while (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    while (const auto m = plain.match(text)) text.erase(0, m->end(0));
    // The loop above ends because a match consumes at least the two words and their gap, so the
    // text gets shorter each time.
    return text;
}

TEST(StripFinalAnswerPrefix, AgreesWithThePlainExpressionAppliedRepeatedly) {
    // The pieces include near misses such as "ANSWE", a tab and a no-break space, so many samples
    // almost form a marker. All are valid UTF-8, since the plain loop erases bytes but replaces
    // none.
    routing_test::RandomText random({"FINAL",
                                     "final",
                                     "ANSWER",
                                     "Answer",
                                     "FINAL ANSWER",
                                     "FINAL_ANSWER",
                                     " ",
                                     "  ",
                                     "\t",
                                     "\n",
                                     "_",
                                     "*",
                                     "**",
                                     "`",
                                     ":",
                                     "-",
                                     "\xE2\x80\x93",
                                     "\xE2\x80\x94",
                                     "x",
                                     "\xC2\xA0",
                                     "\xEF\xBB\xBF",
                                     "ANSWE"},
                                    20240611, 14);
    for (int sample = 0; sample < 30000; ++sample) {
        const std::string text = random.next();
        // ASSERT stops at the first text on which the two disagree, which avoids a flood of
        // similar failures.
        ASSERT_EQ(strip_final_answer_prefix(text), strip_one_marker_at_a_time(text)) << "'" << text << "'";
    }
}

}  // namespace
