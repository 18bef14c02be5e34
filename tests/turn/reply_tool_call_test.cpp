#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/turn/reply_tool_call.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"

namespace irvo::turn::test {
namespace {

TEST(FindToolCall, FindsTheFirstCallAndCutsItAtItsClosingBrace) {
    struct Case {
        std::string reply;
        std::optional<std::string> json_str;  // nothing: no call found
        std::size_t json_start = 0;
    };
    const std::vector<Case> cases = {
        {"No tools here.", std::nullopt},
        {R"(Sure. {"tool_name": "list_project_files", "parameters": {}} Done.)",
         R"({"tool_name": "list_project_files", "parameters": {}})", 6},
        {R"({'tool_name': 'read_project_file', 'parameters': {'file_id': 3}})",
         R"({'tool_name': 'read_project_file', 'parameters': {'file_id': 3}})", 0},
        // tool_name without quotes matches the trigger but neither opening.
        {R"({tool_name: "x", "parameters": {}})", std::nullopt},
        // White space after the brace: a pretty-printed call is found like a compact one.
        {R"({ "tool_name": "x", "parameters": {}})", R"({ "tool_name": "x", "parameters": {}})", 0},
        {"Here:\n{\n  \"tool_name\": \"list_project_files\",\n  \"parameters\": {}\n}\nThanks",
         "{\n  \"tool_name\": \"list_project_files\",\n  \"parameters\": {}\n}", 6},
        {"{\r\n\t'tool_name': 'read_project_file', 'parameters': {'file_id': 2}\r\n}",
         "{\r\n\t'tool_name': 'read_project_file', 'parameters': {'file_id': 2}\r\n}", 0},
        // No closing brace anywhere after the name: no trigger match.
        {R"({"tool_name": "x", "parameters": )", std::nullopt},
        // The last closing brace missing: the count never returns to zero.
        {R"({"tool_name": "x", "parameters": {"a": 1})", "", 0},
        // Braces inside strings count too, so a "}" in the content ends the call early.
        {R"({"tool_name": "w", "parameters": {"content": "a}b}"}})",
         R"({"tool_name": "w", "parameters": {"content": "a}b})", 0},
        // The double-quoted opening wins even when it comes after a single-quoted one.
        {R"({'tool_name': 'a'} then {"tool_name": "b"})", R"({"tool_name": "b"})", 24},
        // Non-ASCII text before the call: offsets are bytes.
        {"É {\"tool_name\": \"x\"}", "{\"tool_name\": \"x\"}", 3},
    };
    for (const Case& c : cases) {
        const std::optional<FoundToolCall> found = find_tool_call(c.reply);
        ASSERT_EQ(found.has_value(), c.json_str.has_value()) << c.reply;
        if (!found) continue;
        EXPECT_EQ(found->json_str, *c.json_str) << c.reply;
        EXPECT_EQ(found->json_start, c.json_start) << c.reply;
    }
}

TEST(ParseToolCall, ReadsJsonThenTheLiteralFormAndRefusesWhatNeedsEvaluating) {
    struct Case {
        std::string text;
        std::optional<Json> value;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {R"({"tool_name": "x", "parameters": {"a": true, "b": null, "c": [1, 2.5]}})",
         Json{{"tool_name", "x"}, {"parameters", {{"a", true}, {"b", nullptr}, {"c", {1, 2.5}}}}}},
        {R"({'tool_name': 'x', 'parameters': {'a': True, 'b': False, 'c': None,}})",
         Json{{"tool_name", "x"}, {"parameters", {{"a", true}, {"b", false}, {"c", nullptr}}}}},
        // Tuples and sets become lists; "(x)" is x; adjacent texts join; signs and exponents.
        {R"({'t': (1, 'a'), 's': {3, 4,}, 'p': ('one'), 'e': (), 'j': 'ab' "cd", 'n': [-2, +3, 1_000, .5, 1e3]})",
         Json{{"t", {1, "a"}},
              {"s", {3, 4}},
              {"p", "one"},
              {"e", Json::array()},
              {"j", "abcd"},
              {"n", {-2, 3, 1000, 0.5, 1000.0}}}},
        // Escapes are decoded; raw and triple-quoted texts; keys that are no text become text.
        {"{'a': 'l1\\nl2\\t\\'q\\' \\u00e9\\x41\\101 \\ud83d\\ude00 \\d', 'r': r'\\n', 'm': '''x\ny''', 1: 'one', None: 0}",
         Json{{"a", "l1\nl2\t'q' \u00e9AA \U0001F600 \\d"}, {"r", "\\n"}, {"m", "x\ny"}, {"1", "one"}, {"None", 0}}},
        {"{'a': 1,  # a comment\n 'b': 2}", Json{{"a", 1}, {"b", 2}}},
        // Refused: names other than the three constants (JSON's lower-case ones included), calls,
        // operators, attribute access, subscripts, comprehensions and other expressions.
        {R"({'a': true})", std::nullopt},
        {R"({'a': null})", std::nullopt},
        {R"({'a': x})", std::nullopt},
        {R"({'a': __import__('os').system('id')})", std::nullopt},
        {R"({'a': open('/etc/passwd')})", std::nullopt},
        {R"({'a': True()})", std::nullopt},
        {R"({'a': 'b'.upper()})", std::nullopt},
        {R"({'a': 1 + 2})", std::nullopt},
        {R"({'a': --1})", std::nullopt},
        {R"({'a': [1][0]})", std::nullopt},
        {R"({'a': [x for x in 'ab']})", std::nullopt},
        {R"({'a': lambda: 1})", std::nullopt},
        {R"({**{'a': 1}})", std::nullopt},
        {R"({'a': f'{1}'})", std::nullopt},
        {R"({'a': b'bytes'})", std::nullopt},
        {R"({'a': 0x10})", std::nullopt},
        {R"({'a': 1j})", std::nullopt},
        {R"({'a': 01})", std::nullopt},
        {R"({'a': ...})", std::nullopt},
        {R"({[1]: 2})", std::nullopt},
        {R"({'a': 1 'b': 2})", std::nullopt},
        {R"({'a': '\ud800'})", std::nullopt},
        // A raw line break inside a one-line text, an open text, an empty text.
        {"{'content': 'line one\nline two'}", std::nullopt},
        {"{'a': 'open}", std::nullopt},
        {"", std::nullopt},
        // Deep nesting is refused, not read on the stack.
        {std::string(5000, '[') + std::string(5000, ']'), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Json> parsed = parse_tool_call(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value()) << c.text << " -> " << (parsed ? parsed->dump() : "refused");
        if (parsed) {
            EXPECT_EQ(*parsed, *c.value) << c.text;
        }
    }
    EXPECT_THROW(parse_lenient_literal("{'a': x}"), LiteralSyntaxError);
}

TEST(ParseToolCall, NestedTuplesAreReadInOnePass) {
    // Each level is read once: 60 levels of "(...,)" would take 2^60 steps if a tuple's first
    // item were read twice.
    std::string text = "1";
    for (int i = 0; i < 60; ++i) text = "(" + text + ",)";
    Json expected = 1;
    for (int i = 0; i < 60; ++i) expected = Json::array({expected});
    EXPECT_EQ(parse_lenient_literal(text), expected);
}

TEST(SalvageToolCall, ReadsTheNameFileProjectAndContentOfABrokenWriteCall) {
    struct Case {
        std::string json_str;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"{\"tool_name\": \"write_project_file\", \"parameters\": {\"project_id\": 42, \"filename\": \"notes.md\", "
         "\"content\": \"# Title\nline with \\\"quote\\\" and \\n escape\"}}",
         Json{{"tool_name", "write_project_file"},
              {"parameters",
               {{"project_id", 42},
                {"filename", "notes.md"},
                {"content", "# Title\nline with \\\"quote\\\" and \\n escape"}}}}},
        // No file name, no project id: the defaults; white space around the closing braces.
        {"{\"tool_name\": \"write_project_file\", \"parameters\": {\"content\": \"a\nb\" } \n }",
         Json{{"tool_name", "write_project_file"},
              {"parameters", {{"project_id", 7}, {"filename", "document.txt"}, {"content", "a\nb"}}}}},
        // The content ends at the last quote followed by two closing braces.
        {"{\"tool_name\": \"w\", \"parameters\": {\"content\": \"x\"}} \"y\"}}",
         Json{{"tool_name", "w"},
              {"parameters", {{"project_id", 7}, {"filename", "document.txt"}, {"content", "x\"}} \"y"}}}}},
        // Content without two closing braces after its quote is not found.
        {"{\"tool_name\": \"w\", \"parameters\": {\"content\": \"a}",
         Json{{"tool_name", "w"}, {"parameters", {{"project_id", 7}, {"filename", "document.txt"}, {"content", ""}}}}},
        {"",
         Json{{"tool_name", ""}, {"parameters", {{"project_id", 7}, {"filename", "document.txt"}, {"content", ""}}}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(salvage_tool_call(c.json_str, 7), c.expected) << c.json_str;
    }
}

TEST(ReplyToolCall, LongBrokenRepliesTakeTimeInProportionToTheirLength) {
    using irvo::test::repeat;
    // Many calls that never close: each would otherwise be scanned to the end of the reply.
    const irvo::test::Growth unclosed =
        irvo::test::growth_on_quadrupling([](std::size_t n) { return "} " + repeat("{\"tool_name\": \"a\" ", n); },
                                          [](const std::string& reply) { find_tool_call(reply); }, 40000);
    EXPECT_LT(unclosed.ratio, 10) << unclosed;
    // A long call that neither parse reads, salvaged.
    const irvo::test::Growth salvaged = irvo::test::growth_on_quadrupling(
        [](std::size_t n) {
            return "{\"tool_name\": \"w\", \"parameters\": {\"content\": \"" + repeat("a \" }\n", n) + "\"}}";
        },
        [](const std::string& call) {
            parse_tool_call(call);
            salvage_tool_call(call, 1);
        },
        100000);
    EXPECT_LT(salvaged.ratio, 10) << salvaged;
}

}  // namespace
}  // namespace irvo::turn::test
