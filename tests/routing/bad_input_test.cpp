/*
 * Feeds the routing and memory text functions input that is huge, blank or not valid UTF-8. The
 * first test crosses a table of megabyte texts with a table of functions, and checks only that
 * each call returns without throwing and within a CPU limit. The other two check exact results:
 * blank text gives the neutral answer, and invalid bytes are read as U+FFFD without hiding the
 * words around them.
 */
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tarvel/memory/memory.h"
#include "tarvel/routing/routing.h"
#include "tarvel/routing/uncalled/uncalled.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"

namespace {

namespace memory = irvo::memory;
namespace routing = irvo::routing;
using irvo::test::repeat_to_size;

// 1,048,576 bytes; a pass quadratic in this takes about 10^12 steps, far beyond the time limit
// below.
constexpr std::size_t kMegabyte = 1 << 20;

// The name appears in failure messages in place of the megabyte of text.
struct Shape {
    std::string name;
    std::string text;
};

// Texts of about a megabyte, each aimed at a way a pattern could backtrack or an algorithm
// could turn quadratic.
std::vector<Shape> megabyte_shapes() {
    // Many texts are a long run closed by a near miss, so a pattern gets through the run before it
    // fails. In "marker gap", FINAL and a megabyte of spaces fit, then ANSWR lacks its E; a
    // matcher that retries from each space would go quadratic. The runs of 1000 add a second gap,
    // which multiplies the ways to split the text. Keep the endings when editing: without them a
    // pattern may match at once and test nothing.
    return {
        {"letters", repeat_to_size("a", kMegabyte)},
        {"spaces", repeat_to_size(" ", kMegabyte)},
        {"line feeds", repeat_to_size("\n", kMegabyte)},
        {"blank lines with spaces", repeat_to_size("\n \t", kMegabyte) + "x"},
        {"hyphenated word", repeat_to_size("a-", kMegabyte) + ".pdfx"},
        {"dots", repeat_to_size("a.", kMegabyte) + "!"},
        {"long extension", repeat_to_size("a", kMegabyte) + ".abcdefghi"},
        {"slashes", repeat_to_size("./", kMegabyte)},
        {"marker gap", "FINAL" + repeat_to_size(" ", kMegabyte) + "ANSWR"},
        {"marker gap with tabs", "FINAL" + repeat_to_size("\t", kMegabyte) + "ANSWER"},
        {"many markers", repeat_to_size("FINAL ANSWER: ", kMegabyte) + "x"},
        {"sources gap", "x\nsources" + repeat_to_size(" ", kMegabyte) + "x\ny"},
        {"sources colon gap", "x\nsources" + repeat_to_size(" ", kMegabyte) + ":" + repeat_to_size(" ", 1000) + "x\ny"},
        {"many sources lines", repeat_to_size("x\nsources :x", kMegabyte)},
        {"assistant labels", repeat_to_size("assistant:\n", kMegabyte) + "x"},
        {"line feeds before a label", repeat_to_size("\n", kMegabyte) + "assistanx:"},
        {"blank lines before a near label", repeat_to_size("\n \n\t", kMegabyte) + "ASSISTANT;:"},
        {"tabs between marker words",
         repeat_to_size(" ", kMegabyte) + "FINAL" + repeat_to_size("\t", kMegabyte) + " x"},
        {"many references headings", "x" + repeat_to_size("\nreferences\t:", kMegabyte)},
        {"meta paragraphs", repeat_to_size("policy\n\n", kMegabyte) + "answer"},
        {"back quotes", repeat_to_size("`a", kMegabyte)},
        {"single quotes", repeat_to_size("'", kMegabyte)},
        {"quoted terms", repeat_to_size("`ab` \"cd\" 'ef' ", kMegabyte)},
        {"keywords", repeat_to_size("find ", kMegabyte) + "\ny"},
        {"keyword before a long gap", "find" + repeat_to_size(" ", kMegabyte) + "\nx\ny"},
        {"keyword lines before a gap", repeat_to_size("find x ", kMegabyte) + "\n" + repeat_to_size(" ", 1000) + "y"},
        {"keywords on lines", repeat_to_size("find x\n", kMegabyte) + "z"},
        {"code tokens", repeat_to_size("src/a_b.py ", kMegabyte)},
        {"words", repeat_to_size("word ", kMegabyte)},
        {"prose", repeat_to_size("Please find `config.yaml` in src/app.py, the report.pdf and the "
                                 "latest news? FINAL ANSWER: assistant: see Sources:\n",
                                 kMegabyte)},
        {"non-ASCII", repeat_to_size("\xC3\xA9\xE2\x80\x94\xE3\x83\x8E ", kMegabyte)},
        {"invalid UTF-8", repeat_to_size("\xFF\xC3(", kMegabyte)},
    };
}

// Wraps functions with different parameters and return types in one signature so that they fit one
// table. The names are string literals, so the views stay valid.
struct Function {
    std::string_view name;
    std::function<void(std::string_view)> call;
};

std::vector<Function> all_functions() {
    // Results are dropped because only time and exceptions matter here. A new function that takes
    // user text gets the same checks by being added to this list.
    return {
        {"route_scope", [](std::string_view t) { (void)routing::route_scope(t); }},
        {"should_use_web_search", [](std::string_view t) { (void)routing::should_use_web_search(t, false, false); }},
        {"strip_final_answer_prefix", [](std::string_view t) { (void)memory::strip_final_answer_prefix(t); }},
        {"sanitize_final_answer", [](std::string_view t) { (void)routing::sanitize_final_answer(t); }},
        {"looks_like_project_doc_intent", [](std::string_view t) { (void)routing::looks_like_project_doc_intent(t); }},
        {"looks_doc_related", [](std::string_view t) { (void)routing::looks_doc_related(t); }},
        {"looks_project_scan_request", [](std::string_view t) { (void)routing::looks_project_scan_request(t); }},
        {"extract_scan_terms", [](std::string_view t) { (void)routing::extract_scan_terms(t); }},
        {"maybe_filename_hint", [](std::string_view t) { (void)routing::maybe_filename_hint(t); }},
        {"is_text_like_filename", [](std::string_view t) { (void)routing::is_text_like_filename(t); }},
    };
}

TEST(RoutingBadInput, MegabyteTextsNeverThrowAndStayLinear) {
    for (const Shape& shape : megabyte_shapes()) {
        // 32 shapes by 10 functions make 320 calls. The checks are EXPECT, so one slow or throwing
        // pair doesn't hide the others.
        for (const Function& function : all_functions()) {
            // At most 0.1 s of CPU time each is expected; a quadratic pass would take hours.
            const double seconds = irvo::test::thread_cpu_seconds_of(
                [&] { EXPECT_NO_THROW(function.call(shape.text)) << function.name << " on " << shape.name; });
            // Thirty times the expected time, and CPU time of this thread rather than wall time,
            // so a busy machine doesn't fail it. The limit is checked after the call returns; it
            // doesn't interrupt a slow one.
            EXPECT_LT(seconds, 3.0) << function.name << " on " << shape.name;
        }
    }
}

TEST(RoutingBadInput, EmptyAndBlankTexts) {
    // The default string_view has a null data pointer as well as zero length. The last text is
    // Unicode white space outside ASCII: U+0085, U+00A0, U+2028 and U+3000.
    for (const std::string_view text : {std::string_view(), std::string_view(" \t\r\n\v\f"),
                                        std::string_view("\xC2\x85\xC2\xA0\xE2\x80\xA8\xE3\x80\x80")}) {
        EXPECT_EQ(routing::route_scope(text), "NONE");
        EXPECT_FALSE(routing::should_use_web_search(text, false, false));
        EXPECT_EQ(routing::sanitize_final_answer(text), "");
        // Unlike sanitize_final_answer, which trims blank text to nothing, this returns it
        // unchanged when there is no prefix to strip.
        EXPECT_EQ(memory::strip_final_answer_prefix(text), text);
        EXPECT_FALSE(routing::looks_like_project_doc_intent(text));
        EXPECT_FALSE(routing::looks_doc_related(text));
        EXPECT_FALSE(routing::looks_project_scan_request(text));
        EXPECT_TRUE(routing::extract_scan_terms(text).empty());
        EXPECT_EQ(routing::maybe_filename_hint(text), std::nullopt);
        EXPECT_FALSE(routing::is_text_like_filename(text));
    }
}

TEST(RoutingBadInput, InvalidUtf8ReadsAsReplacementCharacters) {
    // The stray bytes at both ends don't keep notes.md from being recognised as a file.
    EXPECT_EQ(routing::route_scope("\xFF summarize notes.md \xC3"), "FILE");
    EXPECT_EQ(routing::route_scope("\xFF\xFE"), "NONE");
    EXPECT_TRUE(routing::should_use_web_search("\xC0\xAF search", true, false));
    // Returned text carries the replacement character, EF BF BD in UTF-8, not the original byte.
    EXPECT_EQ(memory::strip_final_answer_prefix("FINAL ANSWER: x\xFF"), "x\xEF\xBF\xBD");
    // The replacement character now stands before the marker, so the marker no longer opens the
    // text and stays. The literal is split because a hex escape takes in every hex digit that
    // follows: "\xFFFINAL" would read the F as part of the number.
    EXPECT_EQ(memory::strip_final_answer_prefix("\xFF"
                                                "FINAL ANSWER: x"),
              "\xEF\xBF\xBD"
              "FINAL ANSWER: x");
    // The cut-off sequence E2 82 becomes one replacement character, not two. The paragraph
    // starting with "tools" is dropped despite its bad byte.
    EXPECT_EQ(routing::sanitize_final_answer("tools \xFF\n\nanswer \xE2\x82"), "answer \xEF\xBF\xBD");
    EXPECT_TRUE(
        routing::looks_like_project_doc_intent("\xFF"
                                               "file"));
    EXPECT_TRUE(
        routing::looks_doc_related("\xFF"
                                   "pdf"));
    EXPECT_TRUE(routing::looks_project_scan_request("grep\xFF"));
    // The replacement character stays part of a term, both inside back quotes and at the end of a
    // bare token.
    EXPECT_EQ(routing::extract_scan_terms("`ab\xFF` x_y\xFE"),
              (std::vector<std::string>{"ab\xEF\xBF\xBD", "x_y\xEF\xBF\xBD"}));
    // Here it is left out of the result: the file name starts after it.
    EXPECT_EQ(routing::maybe_filename_hint("\xFF"
                                           "a.txt"),
              "a.txt");
    EXPECT_TRUE(routing::is_text_like_filename("\xFF.txt"));
}

}  // namespace
