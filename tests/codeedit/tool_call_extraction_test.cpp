/*
 * Checks how tool calls are pulled out of the free text of a model's reply. The parsing tests go
 * through calls_of, which runs an extractor and turns its calls into compact JSON texts; the
 * others look at the log, the exception or the processor time directly. The scan looks for JSON
 * objects that open with "tool_name", cuts the text after each candidate and goes on with the
 * rest. XML forms are used when that scan yields no call. The order of the expected texts is
 * therefore part of what is tested.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tests/support/cpu_time.h"
#include "tests/support/printed_lines.h"
#include "tests/support/repeat.h"

namespace irvo::codeedit {
namespace {

using test::printed_lines;

// The calls of a reply as "name arguments" texts (compact JSON), its log lines dropped.
std::vector<std::string> calls_of(const std::string& reply) {
    std::vector<std::string> out;
    printed_lines([&] {
        // Each reply gets a new extractor, so no state such as retries carries over from one case
        // to the next.
        for (const ToolCall& call : ToolCallExtractor().extract_all_tool_calls(reply)) {
            // The name is dumped as JSON as well, because it need not be a string: a tool_name of
            // 7 gives "7 {}", without quotes around the 7.
            out.push_back(dumps_compact(call.name) + " " + dumps_compact(call.arguments));
        }
    });
    return out;
}

using Calls = std::vector<std::string>;

TEST(ToolCallExtraction, FindsCallsWhereverTheModelWritesThem) {
    const std::string read = R"({"tool_name": "read_file", "parameters": {"path": "a.c"}})";
    const std::string read_call = R"("read_file" {"path":"a.c"})";
    // A call counts when it starts the remaining text or follows a space or a line break. After a
    // backtick, colon, comma or tab it is passed over as documentation. Because the text is cut
    // behind a parsed call, a second object written right against the first starts the remainder
    // and counts, whereas one after a comma does not. The key "tool_name" must also come first in
    // the object.
    const struct {
        std::string reply;
        Calls calls;
    } cases[] = {
        {read, {read_call}},
        {"Let me look.\n```json\n" + read + "\n```\nThen I fix it.", {read_call}},
        {"```python\n" + read + "\n```", {read_call}},
        {"```python " + read + "\n```", {read_call}},
        {"{\n  \"tool_name\": \"read_file\",\n  \"parameters\": {\n    \"path\": \"a.c\"\n  }\n}", {read_call}},
        {R"({"parameters": {"path": "a.c"}, "tool_name": "read_file"})", {}},
        {"Use `" + read + "` to read.", {}},
        {"Example:" + read, {}},
        {"a," + read, {}},
        {"a\t" + read, {}},
        {"\t" + read, {read_call}},  // the reply is trimmed first
        {"Example: " + read, {read_call}},
        {read + " " + R"({"tool_name": "list"})", {read_call, R"("list" {})"}},
        {read + R"({"tool_name": "list"})", {read_call, R"("list" {})"}},
        {read + R"(,{"tool_name": "list"})", {read_call}},
        {R"({"tool_name": "w", "parameters": {"content": "}\"{ \\\" }"}})", {R"("w" {"content":"}\"{ \\\" }"})"}},
        {R"({"tool_name": "w", "parameters": null})", {R"("w" null)"}},
        {R"({"tool_name": "w", "parameters": [1, "x"]})", {R"("w" [1,"x"])"}},
        {R"({"tool_name": 7})", {"7 {}"}},
        {R"({"tool_name": "bad",})"
         "\n" +
             read,
         {read_call}},
        {"{\"tool_name\": \"bad\", \"parameters\": {\"x\": \"line\nbreak\"}}\n" + read, {read_call}},
        {R"({"tool_name": "outer", "parameters": {"inner": )"
         "\n" +
             read + ",}}",
         {}},
        {R"({"tool_name": "open", "parameters": {"a": 1})"
         "\n" +
             read,
         {read_call}},
        {R"({"tool_name": "open", "parameters": {)"
         "\n" +
             read,
         {}},  // "{" then white space then "{"
        {"", {}},
        {" \n\t ", {}},
        {R"({"tool_name": "same"} {"tool_name": "same"})", {R"("same" {})", R"("same" {})"}},
    };
    // The lists are compared in order and with repeats kept. Missing "parameters" become {}, while
    // an explicit null stays null.
    for (const auto& c : cases) EXPECT_EQ(calls_of(c.reply), c.calls) << c.reply;
}

TEST(ToolCallExtraction, ArgumentsKeepTheWhiteSpaceTheModelWrote) {
    // The scan ignores white space inside braces to find calls; the values stay as written.
    const std::string reply =
        "{ \"tool_name\": \"write_file\", \"parameters\": {\"path\": \"a.js\", "
        "\"content\": \"const { a } = b;\\nif (x) {\\n  y();\\n}\\n\" } }";
    // In the reply each \n of the content is a backslash and an "n"; parsing turns it into a line
    // break and the compact dump writes it back as an escape. The spaces in "{ a }" and the
    // indentation before "y();" must survive both steps.
    EXPECT_EQ(calls_of(reply),
              Calls{R"("write_file" {"path":"a.js","content":"const { a } = b;\nif (x) {\n  y();\n}\n"})"});
}

TEST(ToolCallExtraction, XmlFormsOnlyWithoutAJsonCall) {
    // The repeated path shows that the last value wins but keeps the first one's place. Values are
    // trimmed, and workspace_id becomes a number while the others stay text.
    const std::string form1 =
        "<tool_name>read_file</tool_name>\n<tool_parameters><path>  src/a.c \n</path>"
        "<workspace_id>17</workspace_id><path>b.c</path><mode>x</mode></tool_parameters>";
    const std::string form2 = R"(<invoke name="find_files"><parameter name="pattern"> *.c </parameter>)"
                              R"(<parameter  name="workspace_id">+3</parameter></invoke>)";
    const std::string json = R"({"tool_name": "list"})";
    EXPECT_EQ(calls_of(form2 + "\n" + form1 + "\n" + form1),
              (Calls{R"("read_file" {"path":"b.c","workspace_id":17,"mode":"x"})",
                     R"("read_file" {"path":"b.c","workspace_id":17,"mode":"x"})",
                     R"("find_files" {"pattern":"*.c","workspace_id":3})"}));
    EXPECT_EQ(calls_of(json + "\n" + form1), Calls{R"("list" {})"});
    // A JSON object that fails to parse does not count as a call, so the XML forms are still
    // tried.
    EXPECT_EQ(calls_of(R"({"tool_name": "broken",})"
                       "\n" +
                       form2),
              Calls{R"("find_files" {"pattern":"*.c","workspace_id":3})"});
    EXPECT_EQ(calls_of("<tool_name>x</tool_name> <tool_parameters><a>1</a>"), Calls{});  // never closed

    // Declared outside the lambda so that retries can be read after the exception has passed
    // through printed_lines.
    ToolCallExtractor extractor;
    EXPECT_THROW(printed_lines([&] {
                     extractor.extract_all_tool_calls(
                         "<tool_name>x</tool_name><tool_parameters><workspace_id>abc</workspace_id></tool_parameters>");
                 }),
                 std::invalid_argument);
    EXPECT_EQ(extractor.retries, 0);
}

TEST(ToolCallExtraction, LogsEveryStepOfTheScan) {
    // Positions and lengths count characters of the text as the scan cuts it.
    const std::string reply =
        "Voilà:\n```json\n{ \"tool_name\": \"a\" }`{\"tool_name\": \"b\"}\n"
        "{\"tool_name\": \"c\",}\n{\"tool_name\": \"d\"";
    const std::vector<std::string> lines = printed_lines([&] { ToolCallExtractor().extract_all_tool_calls(reply); });
    // The count of 92 takes "à" as one character. Dropping the "```json" line and the spaces
    // inside the first braces puts the first call at 7, behind "Voilà:" and its line break. That
    // call is 18 long, which leaves 57. The one after the backtick sits at 1 and is passed by
    // cutting just behind its brace, so the next is found at 18. The broken object is cut off
    // whole, leaving a line break and 17 characters. Entries without a prefix are further lines of
    // a message that holds line breaks.
    std::vector<std::string> expected = {
        "[DEBUG EXTRACT] Called with 92 chars, starts with: Voilà:",
        "```json",
        "{ \"tool_name\": \"a\" }`{\"tool_name\": \"b\"}",
        "{\"tool_name\": \"c\",}",
        "{\"tool_name\": \"d\"",
        "[DEBUG EXTRACT] After strip, text starts with: Voilà:",
        "{\"tool_name\": \"a\"}`{\"tool_name\": \"b\"}",
        "{\"tool_name\": \"c\",}",
        "{\"tool_name\": \"d\"",
        "[DEBUG EXTRACT] Checking for tool_name in text: True",
        "[DEBUG EXTRACT] Found at index 7",
        "[DEBUG EXTRACT] Parsed tool: a",
        "[DEBUG EXTRACT] Advanced, remaining text: 57 chars",
        "[DEBUG EXTRACT] Found at index 1",
        "[DEBUG EXTRACT] Skipping - looks like documentation, not a tool call",
        "[DEBUG EXTRACT] Found at index 18",
        "[DEBUG EXTRACT] Parse error: ",
        "[DEBUG EXTRACT] Advanced, remaining text: 18 chars",
        "[DEBUG EXTRACT] Found at index 1",
        "[DEBUG EXTRACT] No end_idx, skipping ahead",
    };
    // Ends the test on a mismatch, since the loop uses positions in lines to index expected.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The parser's own wording is not pinned down; there only has to be some text after the
        // prefix.
        if (expected[i].ends_with("Parse error: ")) {
            EXPECT_TRUE(lines[i].starts_with(expected[i]) && lines[i].size() > expected[i].size()) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
}

TEST(ToolCallExtraction, LongRepliesStayLinear) {
    // Unclosed calls, and unclosed XML elements: each would cost a walk to the end if nothing
    // were remembered, so a reply four times as long would take sixteen times the work.
    const auto unclosed = [](std::size_t size) {
        return test::repeat_to_size("\n{\"tool_name\": \"x\", \"parameters\": {\"a\": \"", size);
    };
    const auto xml = [](std::size_t size) {
        // The one closing tag at the very end gives the <tool_parameters> tags something to match,
        // while <a1> and <b2> stay unclosed throughout.
        return test::repeat_to_size("<tool_name>x</tool_name><tool_parameters><a1><b2>", size) + "</tool_parameters>";
    };
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two would have different types and could not share a list.
    for (const auto& reply_of_size : {+unclosed, +xml}) {
        const test::Growth growth = test::growth_on_quadrupling(
            reply_of_size,
            [](const std::string& reply) { printed_lines([&] { ToolCallExtractor().extract_all_tool_calls(reply); }); },
            std::size_t{1} << 18);
        // Linear work gives a ratio near 4, so 10 tells it apart from sixteenfold growth despite
        // timing noise.
        EXPECT_LT(growth.ratio, 10.0) << growth;
    }
}

}  // namespace
}  // namespace irvo::codeedit
