/*
 * Calls workspace tools by name through one dispatcher and checks that results and failures alike
 * come back as JSON records. A step added by one tool must show up in the project context that
 * another returns, which proves that both reach the same workspace.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/wsmemory/wsmemory_fixture.h"

namespace irvo::wsmemory::test {
namespace {

using CodePackToolTest = WorkspaceMemoryTest;

TEST_F(CodePackToolTest, ToolCallsReachTheWorkspaceAndFailuresComeBackAsRecords) {
    std::ofstream(root() / "notes.txt") << "alpha\nbeta\n";

    Json args = {{"file_path", "notes.txt"}};
    const Json read = _run_code_pack_tool("read_code_workspace_file", id_, args);
    ASSERT_EQ(read["ok"], true) << read;
    EXPECT_NE(read.dump().find("beta"), std::string::npos);

    Json step = {{"step", "write the tests"}};
    EXPECT_EQ(_run_code_pack_tool("add_next_step", id_, step)["ok"], true);
    Json none = Json::object();
    const Json context = _run_code_pack_tool("get_project_context", id_, none);
    EXPECT_NE(context["project"].dump().find("write the tests"), std::string::npos) << context;

    // An escape is refused by the workspace guard and answered as a record with its status.
    Json escape = {{"path", "../outside.txt"}};
    const Json refused = _run_code_pack_tool("read_code_workspace_file", id_, escape);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["status_code"], 400) << refused;

    // A name that matches no tool gives an error without a status_code; the comparison covers the
    // whole record.
    const Json unknown = _run_code_pack_tool("format_disk", id_, none);
    EXPECT_EQ(unknown, Json({{"ok", false}, {"error", "unknown_tool: format_disk"}}));

    // Arguments that are not an object end as a record too, not as an exception.
    Json not_an_object = Json::array({1});
    EXPECT_EQ(_run_code_pack_tool("add_next_step", id_, not_an_object)["ok"], false);
}

}  // namespace
}  // namespace irvo::wsmemory::test
