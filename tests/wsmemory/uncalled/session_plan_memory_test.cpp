/*
 * Follows a workspace's memory document in both directions: a plan text is reduced to a session_v1
 * record and stored, and the project_v1 and index_v1 parts are rendered as a text block. Storing
 * replaces session_v1 and leaves the other keys alone, and a plan without usable content stores
 * nothing. The failures tried here are printed, not thrown, so the caller is left with no new
 * record or an empty block.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text/code_points.h"
#include "tests/support/repeat.h"
#include "tests/wsmemory/wsmemory_fixture.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"

namespace irvo::wsmemory::test {
namespace {

using irvo::test::repeat;
using storage::test::unordered;

class SessionPlanTest : public WorkspaceMemoryTest {};

TEST(AsStrList, KeepsNonEmptyTrimmedTextsUpToTheCap) {
    // Null, blank texts, 0 and false are dropped and do not use up the cap: a, 7, 1.5 and b to j
    // make twelve, so k, l and m are cut.
    const Json files = {" a ", nullptr, "",  "  ", 0,   false, 7,   1.5, "b", "c",
                        "d",   "e",     "f", "g",  "h", "i",   "j", "k", "l", "m"};
    EXPECT_EQ(_as_str_list(files, 12),
              (std::vector<std::string>{"a", "7", "1.5", "b", "c", "d", "e", "f", "g", "h", "i", "j"}));
    // A bare text is not taken as a list of one, and an object gives nothing either.
    EXPECT_TRUE(_as_str_list("a text", 12).empty());
    EXPECT_TRUE(_as_str_list(Json::object(), 12).empty());
}

TEST_F(SessionPlanTest, StoresTheRecordAndKeepsOtherKeys) {
    store_document(Json{{"project_v1", {{"goals", {"g"}}}}, {"snippet", "s"}, {"session_v1", {{"goal", "old"}}}});
    // The JSON is cut out of the prose around it. The files go to focus_files and the risks to
    // decisions, while steps, a text and not a list, leaves next_steps empty. The goal is trimmed,
    // the empty file name dropped, and extra not stored.
    _upsert_workspace_session_v1_from_plan(
        id_,
        "Here is the plan:\n{\"goal\": \"  Ship it \", \"files\": [\"a.c\", \"\"], \"risks\": [\"r\"], "
        "\"steps\": \"one\", \"tests\": [\"t\"], \"extra\": 1}\nDone.");
    const Json stored = document();
    EXPECT_EQ(unordered(stored["session_v1"]), unordered(Json{{"goal", "Ship it"},
                                                              {"focus_files", {"a.c"}},
                                                              {"decisions", {"r"}},
                                                              {"next_steps", Json::array()},
                                                              {"tests", {"t"}}}));
    EXPECT_EQ(stored["project_v1"], Json({{"goals", {"g"}}}));
    EXPECT_EQ(stored["snippet"], "s");

    // A workspace without a row gets one holding the record alone.
    const std::int64_t other = add_workspace(root().string());
    _upsert_workspace_session_v1_from_plan(other, "{\"goal\": \"g\"}");
    EXPECT_EQ(document(other).size(), 1u);
}

TEST_F(SessionPlanTest, PlansThatYieldNothingStoreNothing) {
    // The text from the first opening brace to the last closing one is parsed. In the last case it
    // spans both objects, and parsing stops at column 10, the a of "and"; with the braces reversed
    // there is no span at all. A plan whose fields all come out empty is passed over without a
    // printed line.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"no braces", {}},
        {"} then {", {}},
        {"[1, 2]", {}},
        {"{\"goal\": \"   \", \"files\": [\"\", null]}", {}},
        {"{\"a\": 1} and {\"b\": 2}",
         {"[MEMV1][ERR] JsonParseError('[json.exception.parse_error.101] parse error at line 1, column 10: syntax "
          "error while parsing value - invalid literal; last read: '} a'; expected end of input')"}},
    };
    for (const auto& [plan, printed] : cases) {
        EXPECT_EQ(printed_lines([&] { _upsert_workspace_session_v1_from_plan(id_, plan); }).size(), printed.size())
            << plan;
        EXPECT_TRUE(document().is_null()) << plan;
    }
    // A workspace the table cannot reference.
    const auto lines = printed_lines([&] { _upsert_workspace_session_v1_from_plan(id_ + 40, "{\"goal\": \"g\"}"); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[MEMV1][ERR] ", 0), 0u);
}

TEST_F(SessionPlanTest, BlockRendersProjectMemoryAndIndex) {
    EXPECT_EQ(_get_workspace_session_v1_block(id_), "");
    Json files = Json::array();
    for (int i = 1; i <= 16; ++i) files.push_back(Json{{"path", "f" + std::to_string(i) + ".c"}});
    // The sixteenth entry is a plain text, not an object: it counts toward the 16 but falls after
    // the fifteen that are listed.
    files[15] = "plain.c";
    // The block below shows five of six goals and the last three of four decisions. The value
    // "none" is left out because frameworks is not a list, and "High" because the priority must
    // match exactly. An empty reason drops its parentheses, while a missing date leaves empty
    // brackets. Folders come out sorted, with the empty name as (root), and the files in each keep
    // their order.
    store_document(Json{{"project_v1",
                         {{"name", "Irvo"},
                          {"description", "A tool."},
                          {"goals", {"g1", "g2", "g3", "g4", "g5", "g6"}},
                          {"architecture", {{"overview", "layers"}, {"components", {"a", "b"}}}},
                          {"tech_stack", {{"languages", {"C++", "SQL"}}, {"frameworks", "none"}, {"database", "pg"}}},
                          {"current_focus", "tests"},
                          {"next_steps", {"s1", "s2"}},
                          {"decisions",
                           {{{"date", "2026-01-01"}, {"decision", "d1"}, {"reason", "r1"}},
                            {{"date", "2026-01-02"}, {"decision", "d2"}, {"reason", "r2"}},
                            {{"date", "2026-01-03"}, {"decision", "d3"}, {"reason", ""}},
                            {{"decision", "d4"}, {"reason", "r4"}}}},
                          {"tech_debt", {{{"item", "x"}, {"priority", "High"}}, {{"item", "y"}, {"priority", "high"}}}},
                          {"file_structure", {{"src", {"b.c", "a.c"}}, {"", {"README.md"}}, {"lib", {"l.c"}}}}}},
                        {"index_v1", {{"files", files}}}});
    EXPECT_EQ(_get_workspace_session_v1_block(id_),
              "## Project: Irvo\nA tool.\n\n**Goals:**\n- g1\n- g2\n- g3\n- g4\n- g5\n\n"
              "**Architecture:** layers\n**Components:** a, b\n\n**Stack:** Languages: C++, SQL | DB: pg\n\n"
              "**Current Focus:** tests\n\n**Next Steps:**\n1. s1\n2. s2\n\n"
              "**Recent Decisions:**\n- [2026-01-02] d2 (r2)\n- [2026-01-03] d3\n- [] d4 (r4)\n\n"
              "**High Priority Issues:**\n- y\n\n"
              "**Workspace Files:**\n  (root): README.md\n  `lib/`: l.c\n  `src/`: b.c, a.c\n\n"
              "*Use full paths when reading files (e.g., `internal/bookmark/store.go`)*\n\n"
              "**Indexed Files:** 16 files\n- f1.c\n- f2.c\n- f3.c\n- f4.c\n- f5.c\n- f6.c\n- f7.c\n- f8.c\n- f9.c\n"
              "- f10.c\n- f11.c\n- f12.c\n- f13.c\n- f14.c\n- f15.c\n- ... and 1 more\n\n"
              "*Files indexed. Use find/read/search directly.*");
}

TEST_F(SessionPlanTest, BlockThresholdAndFailures) {
    // 45 characters, then 57.
    store_document(Json{{"project_v1", {{"name", "Irvo"}, {"goals", {repeat("g", 15)}}}}});
    EXPECT_EQ(_get_workspace_session_v1_block(id_), "");
    // The second goal adds a line end, "- " and nine letters, 12 characters in all, which lifts
    // the block over the minimum length; a shorter one is dropped whole.
    store_document(Json{{"project_v1", {{"name", "Irvo"}, {"goals", {repeat("g", 15), repeat("h", 9)}}}}});
    EXPECT_EQ(cp_length(_get_workspace_session_v1_block(id_)), 57u);

    // Architecture as an object without known keys adds only an empty line.
    store_document(Json{{"project_v1", {{"architecture", {{"other", 1}}}, {"name", repeat("n", 60)}}}});
    // The name line alone has 72 characters, enough to be shown, and the empty line after it is
    // trimmed.
    EXPECT_EQ(_get_workspace_session_v1_block(id_), "## Project: " + repeat("n", 60));

    store_document(Json{{"project_v1", {{"name", repeat("n", 60)}, {"description", 5}}}});
    // Starts as "x", so the check below proves that the call returned an empty text and did not
    // throw.
    std::string block = "x";
    EXPECT_EQ(printed_lines([&] { block = _get_workspace_session_v1_block(id_); }),
              std::vector<std::string>{"[WORKSPACE MEM] Error: description is not text"});
    EXPECT_EQ(block, "");
    store_document(Json::array({1}));
    EXPECT_EQ(_get_workspace_session_v1_block(id_), "");
}

}  // namespace
}  // namespace irvo::wsmemory::test
