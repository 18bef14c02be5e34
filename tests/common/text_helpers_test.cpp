#include <gtest/gtest.h>

#include <string>

#include "common/text/case_mapping.h"
#include "common/text/clean_text_basic.h"
#include "common/text/code_points.h"
#include "common/text/uncalled/uncalled.h"
#include "common/text/white_space.h"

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

TEST(IsHelpQuestion, MatchesTheSixPhrasesAndLogs) {
    const struct {
        std::string message;
        bool result;
    } cases[] = {
        {"What can you do?", true},
        {"  WHAT CAN YOU DO  ", true},
        {"I wonder, how do chats work in this app?", true},
        {"help me setup the thing", true},
        {"Can you assist with configuring it?", false},
        {"help me set-up", false},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(is_help_question(c.message), c.result) << c.message;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string lowered = to_lower(trim(c.message));
        EXPECT_EQ(out, "[HELP CHECK] text='" + cp_prefix(lowered, 50) + "' patterns checking...\n" +
                           "[HELP CHECK] result=" + (c.result ? "True" : "False") + "\n");
    }
}

TEST(IsHelpQuestion, EmptyMessageLogsOnlyTheFirstLine) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(is_help_question("   "));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[HELP CHECK] text='' patterns checking...\n");
}

TEST(IsHelpQuestion, LogCutsAtFiftyCharacters) {
    const std::string message = std::string(49, 'x') + "\xC3\x89\xC3\x89 what can you do";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(is_help_question(message));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "[HELP CHECK] text='" + std::string(49, 'x') + "\xC3\xA9' patterns checking...");
}

}  // namespace
}  // namespace irvo
