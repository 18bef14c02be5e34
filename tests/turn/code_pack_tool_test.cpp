#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tarvel/turn/turn.h"
#include "tests/support/file_text.h"
#include "tests/support/utf16_bytes.h"
#include "tests/wsmemory/wsmemory_fixture.h"

namespace irvo::turn::test {
namespace {

namespace fs = std::filesystem;
using CodePackToolTest = wsmemory::test::WorkspaceMemoryTest;
using messaging::TurnOrigin;
constexpr TurnOrigin kLocal = TurnOrigin::local;

TEST_F(CodePackToolTest, ToolCallsReachTheWorkspaceAndFailuresComeBackAsRecords) {
    std::ofstream(root() / "notes.txt") << "alpha\nbeta\n";

    Json args = {{"file_path", "notes.txt"}};
    const Json read = _run_code_pack_tool("read_code_workspace_file", id_, args, kLocal);
    ASSERT_EQ(read["ok"], true) << read;
    EXPECT_NE(read.dump().find("beta"), std::string::npos);

    Json step = {{"step", "write the tests"}};
    EXPECT_EQ(_run_code_pack_tool("add_next_step", id_, step, kLocal)["ok"], true);
    Json none = Json::object();
    const Json context = _run_code_pack_tool("get_project_context", id_, none, kLocal);
    EXPECT_NE(context["project"].dump().find("write the tests"), std::string::npos) << context;

    // An escape is refused by the workspace guard and answered as a record with its status.
    Json escape = {{"path", "../outside.txt"}};
    const Json refused = _run_code_pack_tool("read_code_workspace_file", id_, escape, kLocal);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status_code"], 400) << refused;

    const Json unknown = _run_code_pack_tool("format_disk", id_, none, kLocal);
    EXPECT_EQ(unknown, Json({{"ok", false}, {"error", "unknown_tool: format_disk"}}));

    Json not_an_object = Json::array({1});
    EXPECT_EQ(_run_code_pack_tool("add_next_step", id_, not_an_object, kLocal)["ok"], false);
}

// A turn relayed from a messaging channel runs no shell command its origin may not run, nor, from
// the user's own channel, a keychain command; the refusal comes back as a record and nothing runs.
TEST_F(CodePackToolTest, ShellCommandsFollowTheTurnsOrigin) {
    struct Case {
        TurnOrigin origin;
        std::string command;
        bool runs;
    };
    const Case cases[] = {{TurnOrigin::local, "touch ran.txt", true},
                          {TurnOrigin::owner_channel, "touch ran.txt", true},
                          {TurnOrigin::restricted_channel, "touch ran.txt", false},
                          // Its output would reach the model, and through it the channel.
                          {TurnOrigin::owner_channel, "touch ran.txt; echo dump-keychain", false},
                          {TurnOrigin::local, "touch ran.txt; echo dump-keychain", true}};
    for (const Case& c : cases) {
        fs::remove(root() / "ran.txt");
        Json args = {{"command", c.command}};
        const Json result = _run_code_pack_tool("run_shell_command", id_, args, c.origin);
        EXPECT_EQ(fs::exists(root() / "ran.txt"), c.runs) << c.command;
        if (!c.runs) {
            EXPECT_EQ(result, Json({{"ok", false}, {"error", "run_shell_command is not allowed in this chat"}}));
        }
    }
    // The workspace is the user's: a turn that does not speak for the user reads, lists and
    // writes none of it, nor its memory.
    std::ofstream(root() / "notes.txt") << "alpha\n";
    for (const std::string tool : {"read_code_workspace_file", "find_code_workspace_files", "write_code_workspace_file",
                                   "get_project_context", "add_next_step"}) {
        Json args = {{"path", "notes.txt"}, {"content", "x"}, {"step", "s"}};
        EXPECT_EQ(_run_code_pack_tool(tool, id_, args, TurnOrigin::restricted_channel),
                  Json({{"ok", false}, {"error", tool + " is not allowed in this chat"}}));
    }
    Json read = {{"path", "notes.txt"}};
    EXPECT_EQ(_run_code_pack_tool("read_code_workspace_file", id_, read, TurnOrigin::owner_channel)["ok"], true);
    std::ifstream notes(root() / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "alpha\n");
}

// The write tool keeps a file's byte-order mark whatever line it writes, the read tool never shows
// it, and a UTF-16 file is refused in plain words.
TEST_F(CodePackToolTest, TheWriteToolKeepsTheByteOrderMarkAndTheReadToolHidesIt) {
    irvo::test::write_file(root() / "bom.txt",
                           "\xEF\xBB\xBF"
                           "a\nb\n");
    Json write = {{"file_path", "bom.txt"}, {"content", "X"}, {"start_line", 1}, {"end_line", 1}};
    EXPECT_EQ(_run_code_pack_tool("write_code_workspace_file", id_, write, kLocal)["ok"], true);
    EXPECT_EQ(irvo::test::read_file(root() / "bom.txt"), "\xEF\xBB\xBFX\nb\n");
    Json read = {{"path", "bom.txt"}};
    EXPECT_EQ(_run_code_pack_tool("read_code_workspace_file", id_, read, kLocal)["text"], "X\nb\n");

    const std::string utf16 = irvo::test::utf16_text("a\n", false);
    irvo::test::write_file(root() / "utf16.txt", utf16);
    Json refused = {{"path", "utf16.txt"}, {"content", "X"}, {"start_line", 1}, {"end_line", 1}};
    EXPECT_EQ(_run_code_pack_tool("write_code_workspace_file", id_, refused, kLocal),
              Json({{"ok", false},
                    {"error",
                     "Line replacement failed: utf16.txt is a UTF-16 file: UTF-16 and UTF-32 files are not written "
                     "in part, only replaced whole"}}));
    EXPECT_EQ(irvo::test::read_file(root() / "utf16.txt"), utf16);
}

}  // namespace
}  // namespace irvo::turn::test
