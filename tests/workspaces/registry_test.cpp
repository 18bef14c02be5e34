/*
 * Checks the life of a workspace record by calling the create, list, rename, archive and unarchive
 * functions directly and reading the tables behind them. Creation is followed through to its side
 * effects: the stored row, the file index and the session memory. The list is ordered by last
 * change, so the second test reads the effect of each call from the order of the ids. Its steps
 * build on one another and can't be reordered without changing the expected lists.
 */
#include <gtest/gtest.h>

#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using Registry = WorkspaceTest;

TEST_F(Registry, CreateChecksItsBodyStoresTheRowAndIndexesAtOnce) {
    write_file(root() / "a.c", "int a;\n");
    // Each body breaks one rule, except the empty one, which shows that the title is checked
    // before the path. A title of 0 counts as absent, though 5 is accepted further down and stored
    // as "5". The last title is one character over the limit of 255.
    const std::pair<Json, std::string> refused[] = {
        {Json::object(), "title is required"},
        {{{"title", 0}, {"root_path", root().string()}}, "title is required"},
        {{{"title", "t"}, {"root_path", "   "}}, "root_path is required"},
        {{{"title", "t"}, {"root_path", "~/code"}}, "root_path must be an absolute path"},
        {{{"title", std::string(256, 'x')}, {"root_path", root().string()}}, "title must be at most 255 characters"},
    };
    for (const auto& [body, detail] : refused) {
        EXPECT_EQ(http_error([&] { create_code_workspace(body); }), std::make_pair(400, detail)) << body.dump();
    }
    // A refused body must leave no row behind.
    EXPECT_TRUE(run("SELECT 1 FROM workspaces").empty());

    const Json created = create_code_workspace({{"title", "  My code  "}, {"root_path", " " + root().string() + " "}});
    const Json& workspace = created["workspace"];
    EXPECT_EQ(workspace["title"], "My code");
    EXPECT_EQ(workspace["root_path"], root().string());
    EXPECT_FALSE(workspace.contains("archived_at"));
    const auto id = workspace["id"].get<std::int64_t>();
    // The index is already filled when the create call returns: one row for a.c, the one file in
    // the root.
    EXPECT_EQ(run("SELECT count(*) FROM workspace_file_index WHERE workspace_id = $1", id)[0][0].as<int>(), 1);
    EXPECT_EQ(run("SELECT memory_json ? 'index_v1' FROM workspace_session_memory WHERE workspace_id = $1", id)[0][0]
                  .as<bool>(),
              true);

    // A folder that does not exist yet is registered; its index fails in the log only.
    const std::string missing = (top() / "later").string();
    // The 400 raised by indexing appears in the printed line, while the create call still answers
    // with the workspace.
    std::vector<std::string> lines;
    lines = printed_lines([&] {
        EXPECT_EQ(create_code_workspace({{"title", 5}, {"root_path", missing}})["workspace"]["title"], "5");
    });
    EXPECT_EQ(lines,
              std::vector<std::string>{"[WORKSPACE] Auto-index failed: 400: root_path is not a directory: " + missing});
}

TEST_F(Registry, ListRenameArchiveAndUnarchive) {
    const std::int64_t first = add_workspace();
    const std::int64_t second = add_workspace();
    const auto ids = [] {
        std::vector<std::int64_t> out;
        const Json listed = list_code_workspaces();
        for (const Json& w : listed["workspaces"]) out.push_back(w["id"].get<std::int64_t>());
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{second, first}));  // last changed first

    // Archiving counts as a change, so the first workspace moves to the head and stays in the
    // list.
    EXPECT_EQ(archive_code_workspace(first), Json({{"ok", true}}));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{first, second}));
    const Json listed = list_code_workspaces()["workspaces"][0];
    EXPECT_TRUE(listed["archived_at"].is_string());
    // Archiving again changes nothing.
    archive_code_workspace(first);
    // The whole entry is compared, so a second archive call may not renew the archive time.
    EXPECT_EQ(list_code_workspaces()["workspaces"][0], listed);

    const Json renamed = rename_code_workspace(first, {{"title", " New "}})["workspace"];
    EXPECT_EQ(renamed["title"], "New");
    EXPECT_EQ(renamed["archived_at"], listed["archived_at"]);
    // An unknown id is answered with a null workspace, not an error.
    EXPECT_EQ(rename_code_workspace(999, {{"title", "x"}}), Json({{"workspace", nullptr}}));
    EXPECT_EQ(http_error([&] {
                  rename_code_workspace(first, {{"title", ""}});
              }),
              std::make_pair(400, std::string("title is required")));

    EXPECT_EQ(unarchive_code_workspace(second), Json({{"ok", true}}));  // active: moves to the head
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{second, first}));
    unarchive_code_workspace(first);
    EXPECT_TRUE(list_code_workspaces()["workspaces"][0]["archived_at"].is_null());
    EXPECT_EQ(archive_code_workspace(999), Json({{"ok", true}}));
}

}  // namespace
}  // namespace irvo::workspaces::test
