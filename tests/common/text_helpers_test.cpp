#include <gtest/gtest.h>

#include <string>

#include "common/text/clean_text_basic.h"
#include "common/text/uncalled/uncalled.h"

namespace irvo {
namespace {

TEST(CleanTextBasic, NormalisesLinesAndBlanks) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a\r\nb\rc\n", "a\nb\nc"},
        {"a \t \t b", "a b"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"a\n\nb", "a\n\nb"},
        {"a\n \n \nb", "a\n \n \nb"},  // newlines separated by blank lines stay apart
        {"\n\n  a  \n\n", "a"},
        {"a\r\n\r\n\r\nb", "a\n\nb"},
        {"a\xC2\xA0\xC2\xA0"
         "b",
         "a\xC2\xA0\xC2\xA0"
         "b"},                               // other blanks inside stay
        {"\xE3\x80\x80x\xE3\x80\x80", "x"},  // but are trimmed at the ends
        {std::string("a\0 b", 4), std::string("a\0 b", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text_basic(c.in), c.out) << c.in;
}

// The lines is_help_question logs: the lowered, trimmed text it checks, cut at fifty characters,
// then its answer unless the text is empty.
std::string checking(const std::string& shown) {
    return "[HELP CHECK] text='" + shown + "' patterns checking...\n";
}
std::string answered(bool result) {
    return std::string("[HELP CHECK] result=") + (result ? "True" : "False") + "\n";
}

TEST(IsHelpQuestion, MatchesTheSixPhrasesAndLogsTheTextItChecksAndItsAnswer) {
    const std::string long_prefix(49, 'x');
    const struct {
        std::string message;
        bool result;
        std::string log;
    } cases[] = {
        {"What can you do?", true, checking("what can you do?") + answered(true)},
        {"  WHAT CAN YOU DO  ", true, checking("what can you do") + answered(true)},
        {"I wonder, how do chats work in this app?", true,
         checking("i wonder, how do chats work in this app?") + answered(true)},
        {"help me setup the thing", true, checking("help me setup the thing") + answered(true)},
        {"Can you assist with configuring it?", false,
         checking("can you assist with configuring it?") + answered(false)},
        {"help me set-up", false, checking("help me set-up") + answered(false)},
        // An empty text is no question: only the first line is logged.
        {"   ", false, checking("")},
        // The log cuts at fifty characters, not bytes, and shows the text lowered.
        {long_prefix + "\xC3\x89\xC3\x89 what can you do", true, checking(long_prefix + "\xC3\xA9") + answered(true)},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(is_help_question(c.message), c.result) << c.message;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.message;
    }
}

}  // namespace
}  // namespace irvo
