/*
 * Checks who may reach a code workspace and which paths stay inside its root. The tests call the
 * operations directly and, for paths holding NUL, also through the tool calls of a turn; they
 * compare status and message and then look at the disk for traces. The order of refusals is part
 * of what is checked: the pack comes first, then an operation's own arguments, then the workspace
 * row and its root folder.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "tarvel/turn/turn.h"
#include "tests/projects/entries_under.h"
#include "tests/support/nul_paths.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using Guard = WorkspaceTest;

TEST_F(Guard, OutsideTheCodePackEveryGuardedOperationAnswersNotFoundFirst) {
    storage::test::use_pack("general");
    const Json empty = Json::object();
    // Empty payloads would otherwise draw refusals such as "path is required", so the plain 404
    // shows that the pack is checked before the arguments. An operation is covered here only when
    // it stands in this list.
    const std::vector<std::function<void()>> operations = {
        [&] { read_code_workspace_file(1, empty); },
        [&] { write_code_workspace_file(1, empty); },
        [&] { delete_code_workspace_file(1, empty); },
        [&] { find_code_workspace_files(1, empty); },
        [&] { search_code_workspace(1, empty); },
        [&] { index_code_workspace(1); },
        [&] { run_shell_command(1, empty); },
        [&] { list_code_workspaces(); },
        [&] { create_code_workspace(empty); },
        [&] { rename_code_workspace(1, empty); },
        [&] { archive_code_workspace(1); },
        [&] { unarchive_code_workspace(1); },
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(http_error(operation), std::make_pair(404, std::string("Not found")));
    }
}

TEST_F(Guard, WorkspaceRowAndRootFolder) {
    const Json read{{"path", "a.txt"}};
    write_file(root() / "a.txt", "a\n");
    // Another user's workspace is as missing as one that does not exist.
    const auto other =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    // The foreign row points to the same existing folder, so the owner is the one thing that can
    // make the read fail. The identical 404 keeps a caller from learning that the id exists.
    const auto foreign = run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 't', $2) RETURNING id",
                             other, root().string())[0][0]
                             .as<std::int64_t>();
    for (std::int64_t id : {foreign, std::int64_t{999}}) {
        EXPECT_EQ(http_error([&] { read_code_workspace_file(id, read); }),
                  std::make_pair(404, std::string("Workspace not found")));
    }

    // Own checks come before the lookup.
    EXPECT_EQ(http_error([&] { read_code_workspace_file(999, Json::object()); }),
              std::make_pair(400, std::string("path is required")));

    // An archived workspace passes; a root that is gone, a file, or not absolute does not.
    run("UPDATE workspaces SET archived_at = NOW() WHERE id = $1", ws());
    EXPECT_EQ(read_code_workspace_file(ws(), read)["text"], "a\n");
    for (const std::string& bad : {(top() / "gone").string(), (root() / "a.txt").string(), std::string("ws")}) {
        const std::int64_t id = add_workspace(bad);
        EXPECT_EQ(http_error([&] { read_code_workspace_file(id, read); }),
                  std::make_pair(400, "root_path is not a directory: " + bad));
        // The shell command reports a bad root in the error field of its answer, where the file
        // read throws an HTTP error.
        EXPECT_EQ(run_shell_command(id, {{"command", "true"}})["error"], "Workspace directory not found: " + bad);
    }

    // A root given through a link, or with a trailing "/", confines the same way.
    fs::create_directory_symlink(root(), top() / "alias");
    // Confinement has to compare resolved folders. If the stored text of the root were compared
    // with the real path of a file, everything under "alias" would seem to lie outside, and a.txt
    // could not be read.
    for (const std::string& alias : {(top() / "alias").string(), root().string() + "/"}) {
        const std::int64_t id = add_workspace(alias);
        EXPECT_EQ(read_code_workspace_file(id, read)["text"], "a\n");
        EXPECT_EQ(http_error([&] { read_code_workspace_file(id, {{"path", "../outside/secret.txt"}}); }).first, 400);
    }
}

TEST_F(Guard, PathsAreConfinedLexicallyAndByRealPath) {
    write_file(root() / "src" / "app" / "main.c", "main\n");
    write_file(root() / "b.txt", "b\n");
    write_file(root() / "-rf", "dash\n");
    fs::create_directories(root() / "sub");
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_directory_symlink(outside(), root() / "out");
    fs::create_symlink("b.txt", root() / "alias.txt");
    fs::create_directory_symlink(root() / "src", root() / "sub" / "up");

    // Each entry gives the path asked for, the path the answer names and the text read.
    // Backslashes become slashes and leading slashes are dropped, so "//src/app/main.c" is
    // answered as "src/app/main.c", while dots and link names stay as given. The folder "a" does
    // not exist, so "a/../b.txt" can be read only if ".." is resolved in the text before the disk
    // is asked.
    const struct {
        std::string name, path, text;
    } passes[] = {
        {"src\\app\\main.c", "src/app/main.c", "main\n"},
        {"/src/app/main.c", "src/app/main.c", "main\n"},
        {"//src/app/main.c", "src/app/main.c", "main\n"},
        {"a/../b.txt", "a/../b.txt", "b\n"},
        {"./b.txt", "./b.txt", "b\n"},
        {"alias.txt", "alias.txt", "b\n"},
        {"-rf", "-rf", "dash\n"},
        {"sub/up/app/main.c", "sub/up/app/main.c", "main\n"},
    };
    for (const auto& c : passes) {
        const Json answer = read_code_workspace_file(ws(), {{"path", c.name}});
        EXPECT_EQ(answer["path"], c.path) << c.name;
        EXPECT_EQ(answer["text"], c.text) << c.name;
    }

    const std::string escapes = "path escapes workspace root";
    // The first two climb out by their text: in "a/../../outside/secret.txt" the first ".."
    // cancels "a" and the second leaves the root. leak.txt and out/secret.txt stay inside as text
    // and are caught only by following the links. The last two turn into "../outside/secret.txt"
    // through JSON decoding and through the change of backslashes to slashes.
    for (const std::string& name : std::vector<std::string>{
             "../outside/secret.txt", "a/../../outside/secret.txt", "leak.txt", "out/secret.txt",
             // as a JSON body spells it with escapes
             parse_json(R"("\u002e\u002e/outside/secret.txt")").get<std::string>(), "..\\outside\\secret.txt"}) {
        EXPECT_EQ(http_error([&] {
                      read_code_workspace_file(ws(), {{"path", name}});
                  }),
                  std::make_pair(400, escapes))
            << name;
        EXPECT_EQ(http_error([&] {
                      write_code_workspace_file(ws(), {{"path", name}, {"content", "x"}});
                  }),
                  std::make_pair(400, escapes))
            << name;
        // Delete removes a link itself, wherever it points (see the awkward tree tests).
        if (name == "leak.txt") continue;
        EXPECT_EQ(http_error([&] {
                      delete_code_workspace_file(ws(), {{"path", name}});
                  }),
                  std::make_pair(400, escapes))
            << name;
    }
    // The refused writes and deletes must have changed nothing: the file behind the links keeps
    // its text, and leak.txt is still a link, not a plain file written in its place.
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");
    EXPECT_TRUE(fs::is_symlink(root() / "leak.txt"));

    // "/" names the root itself: confined, then refused as no file.
    EXPECT_EQ(http_error([&] {
                  read_code_workspace_file(ws(), {{"path", "/"}});
              }),
              std::make_pair(404, std::string("file not found: ")));
    // A folder is answered like a missing file, with 404.
    EXPECT_EQ(http_error([&] {
                  read_code_workspace_file(ws(), {{"path", "sub"}});
              }),
              std::make_pair(404, std::string("file not found: sub")));
}

TEST_F(Guard, PathsHoldingNulAreRefusedByEveryRoadAndTouchNothing) {
    write_file(root() / "src" / "b", "b\n");
    write_file(root() / "b.txt", "b\n");
    fs::create_directories(root() / "sub");
    // Taken once the setup files exist, and over top() instead of the root alone, so that an entry
    // made or removed beside the root also shows in the comparison at the end.
    const std::set<std::string> before = projects::test::entries_under(top());
    const std::pair<int, std::string> refused{400, "path escapes workspace root"};

    // C file calls end a path at its first NUL, so a check on the whole string and the call that
    // follows could mean different files: "src/b\0.py" would open "src/b".
    for (const std::string& path : irvo::test::nul_paths()) {
        // The primitives the routes call.
        EXPECT_EQ(http_error([&] { read_code_workspace_file(ws(), {{"path", path}}); }), refused) << path;
        EXPECT_EQ(http_error([&] {
                      write_code_workspace_file(ws(), {{"path", path}, {"content", "pwn"}});
                  }),
                  refused)
            << path;
        EXPECT_EQ(http_error([&] { delete_code_workspace_file(ws(), {{"path", path}}); }), refused) << path;

        // The model's tool calls, under each key that carries the path.
        for (const auto& [tool, key] :
             std::vector<std::pair<std::string, std::string>>{{"read_code_workspace_file", "path"},
                                                              {"read_code_workspace_file", "file_path"},
                                                              {"write_code_workspace_file", "path"},
                                                              {"write_code_workspace_file", "filename"},
                                                              {"delete_code_workspace_file", "path"},
                                                              {"delete_code_workspace_file", "file_path"}}) {
            // Content goes along with each call, though only the write needs it, so that a write
            // cannot be refused for missing content instead of for its path.
            Json args = {{key, path}, {"content", "pwn"}};
            // On this road the refusal is not thrown; it comes back as an answer with ok false,
            // the status code and the same message.
            Json answer = turn::_run_code_pack_tool(tool, ws(), args, messaging::TurnOrigin::local);
            EXPECT_EQ(answer["ok"], false) << tool << " " << answer;
            EXPECT_EQ(answer["status_code"], 400) << tool << " " << answer;
            EXPECT_EQ(answer["error"], refused.second) << tool << " " << answer;
        }
    }
    // "..\0/pwn.txt" made no file beside the root, "..\0/outside/secret.txt" deleted nothing and
    // "src/b\0.py" left "src/b" as it was.
    EXPECT_EQ(projects::test::entries_under(top()), before);
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");
    EXPECT_EQ(read_file(root() / "src" / "b"), "b\n");
}

}  // namespace
}  // namespace irvo::workspaces::test
