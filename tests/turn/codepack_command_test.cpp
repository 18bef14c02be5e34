/*
 * Tests the chat messages that run_codepack_command answers itself: index workspace, APPLY V2,
 * APPLY PATCH, and the show, open and find requests. Each test prepares files and a workspace row,
 * sends a message through answer(), and compares the text that came back, or the lack of one when
 * the message is no command. The patch tests also look at the disk, because a refused patch must
 * leave nothing behind.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tarvel/workspaces/workspaces.h"
#include "tests/support/show_find_files.h"
#include "tests/turn/code_pack_fixture.h"

namespace irvo::turn::test {
namespace {

using irvo::test::read_file;
using irvo::test::write_file;

// Adds answer() to the code pack fixture. It sets the workspace id by hand and calls
// run_codepack_command without set_up_code_pack, so the chunks it sees come from the command
// alone.
class CodePackCommand : public CodePackTest {
protected:
    // The answer the command gave, or nothing when the message is no command (nothing was sent).
    std::optional<std::string> answer(std::int64_t ws, const std::string& message) {
        CodePackTurn code;
        code.workspace_id = ws;
        bool handled = false;
        const std::vector<std::string> chunks =
            on_turn(context(message), [&](TurnState& turn) { handled = run_codepack_command(turn, code); });
        // A message that is no command must not have sent anything, since the turn still has to go
        // on to its ordinary answer.
        if (!handled) {
            EXPECT_TRUE(chunks.empty()) << message;
            return std::nullopt;
        }
        EXPECT_EQ(chunks.size(), 4u) << message;
        // The check above has already failed the test; returning here keeps the indexing below
        // from reading past the end.
        if (chunks.size() != 4) return "";
        EXPECT_EQ(chunks[0], "event: message\n");
        EXPECT_EQ(chunks[2], "event: done\n");
        EXPECT_EQ(chunks[3], "data: {}\n\n");
        // Skips the six characters of "data: " to reach the JSON of the event.
        return parse_json(chunks[1].substr(6)).at("delta").get<std::string>();
    }
};

TEST_F(CodePackCommand, EachCommandIsKnownByItsOwnTest) {
    write_file(root() / "Makefile", "all:\n\ttrue\n");
    write_file(root() / "a.txt", "a\n");
    const std::int64_t ws = add_workspace();
    irvo::test::printed_lines([&] { workspaces::index_code_workspace(ws); });

    const std::string missing_payload = "\u274c PATCH_V2 apply failed: Missing PATCH_V2 payload after 'APPLY V2'.\n";
    const std::string no_events = "\u274c Apply failed: No change events found for this workspace.\n";
    // "index workspace" must be the whole message once trimmed, while the apply commands go by
    // their start, so "APPLY V2X" and "APPLY PATCHES" match. Apply is tried before open: the
    // message that also says "open a.txt" gets the patch error. A bare "open Makefile" is no
    // command, yet "show first 1 line of Makefile" is.
    const struct {
        std::string message;
        std::optional<std::string> answer_start;  // nothing: no command
    } cases[] = {
        {" index workspace ", "\u2705 Workspace indexed.\n- workspace_id: " + std::to_string(ws) + "\n"},
        {"Index  Workspace", std::nullopt},
        {"INDEX WORKSPACE now", std::nullopt},
        {"Apply V2", missing_payload},
        {"APPLY V2X", missing_payload},
        {"APPLY V2\nplease open a.txt",
         "\u274c PATCH_V2 apply failed: Payload must start with 'PATCH_V2' on its own line.\n"},
        {"APPLY PATCHES", no_events},
        {"Apply patch now", no_events},
        {"open Makefile", std::nullopt},
        {"show first 1 line of Makefile", "Makefile:1\u20131\nall:"},
        {"Can you open a.txt and add logging?", "a.txt:1\u2013200\na"},
        {"What does this project do?", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> got = answer(ws, c.message);
        // Stops the test on a mismatch, so the answer_start read below is there whenever got is.
        ASSERT_EQ(got.has_value(), c.answer_start.has_value()) << c.message;
        if (got) {
            EXPECT_TRUE(got->starts_with(*c.answer_start)) << c.message << "\n" << *got;
        }
    }
}

// How show and find read a file named in the message: by its path or its name, with the line
// window capped, and a list to choose from when several files match.
TEST_F(CodePackCommand, ShowAndFindAnswerWithTheFileNamed) {
    irvo::test::write_show_find_files(root());
    const std::int64_t ws = add_workspace();
    irvo::test::printed_lines([&] { workspaces::index_code_workspace(ws); });

    std::string first_500;
    // Joined without a newline at the end, just as the answer ends after its last line.
    for (int i = 1; i <= 500; ++i) first_500 += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
    // The window runs from 1 to at most 500 lines: 0 becomes 1, 900 becomes 500, and no number
    // means 200. The heading gives the window asked for, even when the file is shorter.
    // Backslashes count as slashes, and my_app.js finds my-app.js. The name main.c also fits
    // test_main.c, so both are listed, whereas a full path picks one file.
    const struct {
        std::string message, answer;
    } cases[] = {
        {"Can you open server.js and add logging?", "src/server.js:1\u2013200\na\nb\nc"},
        {"open \"src\\server.js\"", "src/server.js:1\u2013200\na\nb\nc"},
        {"open main.c", "Multiple matches found. Which one do you want?\n\n- main.c\n- tests/test_main.c\n"},
        {"find file my_app.js", "lib/my-app.js:1\u2013200\nx"},
        {"show first 0 lines of long.txt", "long.txt:1\u20131\nline 1"},
        {"SHOW FIRST 900 LINES OF long.txt", "long.txt:1\u2013500\n" + first_500},
        {"show first 3 lines of tests/test_main.c", "tests/test_main.c:1\u20133\nt"},
        {"open nothing.txt", "File not found: \"nothing.txt\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(ws, c.message), c.answer) << c.message;
}

TEST_F(CodePackCommand, ApplyV2TakesTheBodyAfterTheFirstLineAndStaysInsideTheWorkspace) {
    const std::int64_t ws = add_workspace();
    const std::string body = "PATCH_V2\n\nFILE: src/new.txt\nACTION: CREATE_FILE\nTARGET: \nCONTENT:\nhello\nEND_FILE";
    // The rest of the first line ("please") and the blank lines around the body are dropped before
    // the patch is read.
    EXPECT_EQ(answer(ws, "APPLY V2 please\n\n\n" + body + "\n  \n"),
              "\u2705 Applied PATCH_V2.\n\nChanged:\n- src/new.txt (CREATE_FILE)\n");
    EXPECT_EQ(read_file(root() / "src" / "new.txt"), "hello\n");

    irvo::test::TempFolder outside;
    // The path out/x.txt looks harmless as text; only following the link shows that it leaves the
    // root. The check below that no file appeared proves the refusal came before the write.
    std::filesystem::create_directory_symlink(outside.path(), root() / "out");
    EXPECT_EQ(answer(ws, "APPLY V2\nPATCH_V2\n\nFILE: out/x.txt\nACTION: CREATE_FILE\nTARGET: \nCONTENT:\nx\nEND_FILE"),
              "\u274c PATCH_V2 apply failed: Path escapes workspace root: out/x.txt\n");
    EXPECT_FALSE(std::filesystem::exists(outside.path() / "x.txt"));

    // Another user's workspace gives no root, so every path of the patch is refused.
    const std::int64_t other_user =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    // The row points at the very folder the other patches use, so the owner is the only thing that
    // can make this one fail.
    const std::int64_t foreign =
        run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'x', $2) RETURNING id", other_user,
            root().string())[0][0]
            .as<std::int64_t>();
    EXPECT_EQ(
        answer(foreign, "APPLY V2\nPATCH_V2\n\nFILE: b.txt\nACTION: CREATE_FILE\nTARGET: \nCONTENT:\nx\nEND_FILE"),
        "\u274c PATCH_V2 apply failed: Path escapes workspace root: b.txt\n");
    EXPECT_FALSE(std::filesystem::exists(root() / "b.txt"));

    // The row is the user's own but its folder does not exist. That ends in the "apply exception"
    // answer, whose middle depends on the system's error text, so only its start and end are
    // compared.
    const std::int64_t rootless = add_workspace((root() / "missing").string());
    const std::optional<std::string> thrown =
        answer(rootless, "APPLY V2\nPATCH_V2\n\nFILE: b.txt\nACTION: CREATE_FILE\nTARGET: \nCONTENT:\nx\nEND_FILE");
    ASSERT_TRUE(thrown);
    EXPECT_TRUE(thrown->starts_with("\u274c PATCH_V2 apply exception: ")) << *thrown;
    EXPECT_TRUE(thrown->ends_with(")\n")) << *thrown;
}

}  // namespace
}  // namespace irvo::turn::test
