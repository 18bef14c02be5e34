#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/fake_keychain_tool.h"
#include "tests/support/process_gone.h"
#include "tests/support/scoped_env.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using Scan = WorkspaceTest;
using Shell = WorkspaceTest;
using ChangeEvents = WorkspaceTest;

TEST_F(Scan, RecordsTheFolderStructureAndIndexesAgain) {
    for (const char* name :
         {"a.txt", "B.txt", "src/app/main.c", "only_dots/.env", "only_dots/x.pyc", "only_dots/sub/k.c", "Build/b.c",
          "module.PYC", ".github/ci.yml", "node_modules/x.js", "dist/a.js", "logo.png"}) {
        write_file(root() / name, "x");
    }
    write_file(root() / "big.bin", std::string(2000001, 'x'));
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_symlink("a.txt", root() / "alias.txt");
    run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb)", ws(),
        std::string(R"({"project_v1": {"decisions": ["keep"]}})"));

    Json answer;
    const auto lines = printed_lines([&] { answer = scan_workspace_structure(ws()); });
    const Json structure = answer["structure"];
    EXPECT_EQ(structure[""], Json({"B.txt", "a.txt", "alias.txt", "big.bin", "logo.png", "module.PYC"}));
    EXPECT_EQ(structure["src/app"], Json({"main.c"}));
    EXPECT_EQ(structure["only_dots/sub"], Json({"k.c"}));
    EXPECT_EQ(structure["Build"], Json({"b.c"}));
    EXPECT_FALSE(structure.contains("only_dots"));
    EXPECT_FALSE(structure.contains("src"));
    EXPECT_EQ(answer["total_dirs"], structure.size());
    EXPECT_EQ(answer["total_files"], 9);
    EXPECT_EQ(lines.front(), "[WORKSPACE SCAN] workspace_id=" + std::to_string(ws()) + " dirs=4 files=9");
    EXPECT_EQ(lines.back(), "[WORKSPACE SCAN] Also ran index_code_workspace");

    const Json doc =
        parse_json(run("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1", ws())[0][0]
                       .as<std::string>());
    EXPECT_EQ(doc["project_v1"]["decisions"], Json({"keep"}));
    EXPECT_EQ(doc["project_v1"]["file_structure"]["src/app"], Json({"main.c"}));
    EXPECT_TRUE(doc["project_v1"]["file_structure_updated"].is_string());
    EXPECT_TRUE(doc.contains("index_v1"));

    EXPECT_EQ(scan_workspace_structure(999), Json({{"ok", false}, {"error", "Workspace not found"}}));
    const std::int64_t gone = add_workspace((top() / "gone").string());
    EXPECT_EQ(scan_workspace_structure(gone)["error"], "root_path is not a directory: " + (top() / "gone").string());
}

TEST_F(Shell, RunsInTheRootWithCutOutputAndATimeOut) {
    const auto shell = [&](const Json& payload) {
        Json answer;
        printed_lines([&] { answer = run_shell_command(ws(), payload); });
        return answer;
    };
    EXPECT_EQ(shell({{"command", "  pwd; echo oops >&2; exit 2  "}}), Json({{"ok", true},
                                                                            {"workspace_id", ws()},
                                                                            {"command", "pwd; echo oops >&2; exit 2"},
                                                                            {"exit_code", 2},
                                                                            {"stdout", root().string() + "\n"},
                                                                            {"stderr", "oops\n"}}));
    EXPECT_EQ(shell({{"command", "kill -9 $$"}})["exit_code"], -9);
    EXPECT_EQ(shell({{"command", "printf 'a\\r\\nb\\rc\\377'"}})["stdout"], "a\nb\nc\uFFFD");
    EXPECT_EQ(shell({{"command", "head -c 12000 /dev/zero | tr '\\0' x"}})["stdout"],
              std::string(10000, 'x') + "\n... (output truncated)");
    EXPECT_EQ(shell({{"command", "head -c 10000 /dev/zero | tr '\\0' x"}})["stdout"], std::string(10000, 'x'));
    EXPECT_EQ(shell({{"command", "read line; echo \"[$line]\""}})["stdout"], "[]\n");

    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_PASSWORD_PROBE", "x");
    env.set("IRVO_CLOUD_API_KEY", "key");
    const std::string seen = "\n" + shell({{"command", "env"}})["stdout"].get<std::string>();
    for (const char* name : {"IRVO_DB_PASSWORD", "IRVO_CLOUD_API_KEY", "PGPASSWORD"}) {
        EXPECT_EQ(seen.find(std::string("\n") + name), std::string::npos) << name;
    }
    EXPECT_NE(seen.find("IRVO_DB_NAME="), std::string::npos);

    // A background job ends with the whole group at the time-out, and one that holds the output
    // open ends with its command, which answers at once.
    EXPECT_EQ(shell({{"command", "sleep 100000 & echo $! > bg.pid; sleep 100000"}, {"timeout", "3"}}),
              Json({{"ok", false}, {"error", "Command timed out after 3 seconds"}}));
    std::ifstream pid_file(root() / "bg.pid");
    int background = 0;
    EXPECT_TRUE(pid_file >> background);
    EXPECT_TRUE(irvo::test::process_gone(background)) << background;
    const Json answered = shell({{"command", "sleep 100000 & echo $! > bg.pid; echo started"}, {"timeout", "30"}});
    EXPECT_EQ(answered["exit_code"], 0);
    EXPECT_EQ(answered["stdout"], "started\n");
    std::ifstream second_pid_file(root() / "bg.pid");
    EXPECT_TRUE(second_pid_file >> background);
    EXPECT_TRUE(irvo::test::process_gone(background)) << background;
    EXPECT_EQ(shell({{"command", "true"}, {"timeout", -5}})["error"], "Command timed out after -5 seconds");
    EXPECT_EQ(shell({{"command", "   "}}), Json({{"ok", false}, {"error", "command is required"}}));
    EXPECT_EQ(run_shell_command(999, {{"command", "true"}}), Json({{"ok", false}, {"error", "Workspace not found"}}));
    EXPECT_THROW(run_shell_command(ws(), {{"command", "true"}, {"timeout", "2.5"}}), std::invalid_argument);
}

// A command that runs the keychain tool, by whatever name, is marked so that its output goes to
// the user only; the tool writes nowhere but back to the run. The command is the model's to
// choose: the log shows it on one line.
TEST_F(Shell, KeychainRunsAreMarkedAndTheLogShowsTheCommandOnOneLine) {
    irvo::test::ScopedEnv env;
    const irvo::test::FakeKeychainTool keychain_tool(env);
    const auto shell = [&](const std::string& command) {
        Json answer;
        printed_lines([&] { answer = run_shell_command(ws(), {{"command", command}}); });
        return answer;
    };
    Json answer = shell("a=secu; b=rity; $a$b find-generic-password -w");
    EXPECT_EQ(answer["stdout"], "s3cr3t-pass\n");
    EXPECT_EQ(answer["keychain_output"], true);
    EXPECT_EQ(shell("security list-keychains")["keychain_output"], true);  // named: marked whatever it printed
    EXPECT_FALSE(shell("echo security-minded").contains("keychain_output"));

    answer = shell("a=secu; b=rity; $a$b find-generic-password -w > out.txt");
    EXPECT_EQ(answer["keychain_output"], true);
    EXPECT_NE(answer["stderr"].get<std::string>().find("security: refused: "), std::string::npos) << answer;
    EXPECT_EQ(read_file(root() / "out.txt"), "");

    const std::vector<std::string> lines = printed_lines([&] {
        run_shell_command(ws(), {{"command", "true\n: [SHELL] Exit code: 7"}});
    });
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[SHELL] Running in " + root().string() + ": true : [SHELL] Exit code: 7",
                                        "[SHELL] Exit code: 0"}));
    // A long command is logged whole, on its line.
    const std::string long_command = ": " + std::string(150, 'x');
    EXPECT_EQ(printed_lines([&] { run_shell_command(ws(), {{"command", long_command}}); }).front(),
              "[SHELL] Running in " + root().string() + ": " + long_command);
}

TEST_F(ChangeEvents, NeedTheCloudKeyAndListTheNewestFifty) {
    storage::upsert_local_settings(user_id_, std::string("sk-local"));
    for (int i = 1; i <= 60; ++i) {
        run("INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified, affected_paths) "
            "VALUES ($1, $2, $3, 'diff', '[\"a.c\"]')",
            ws(), user_id_, "change " + std::to_string(i));
    }
    const auto other =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    run("INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified) VALUES ($1, $2, 'x', 'y')",
        ws(), other);

    const std::pair<std::string, std::pair<int, std::string>> refused[] = {
        {"", {401, "Missing bearer token"}},
        {"bearer sk-local", {401, "Missing bearer token"}},
        {"Basic sk-local", {401, "Missing bearer token"}},
        {"Bearer    ", {401, "Invalid bearer token"}},
        {"Bearer sk-other", {401, "Invalid bearer token"}},
        {"Bearer sk-loca", {401, "Invalid bearer token"}},
    };
    for (const auto& [header, answer] : refused) {
        EXPECT_EQ(http_error([&] { api_list_workspace_change_events(999, header); }), answer) << header;
    }
    EXPECT_EQ(http_error([&] { api_list_workspace_change_events(999, "Bearer sk-local"); }),
              std::make_pair(404, std::string("Workspace not found")));

    const Json listed = api_list_workspace_change_events(ws(), "Bearer  sk-local ");
    ASSERT_EQ(listed["events"].size(), 50U);
    const Json& newest = listed["events"][0];
    EXPECT_EQ(newest["summary"], "change 60");
    EXPECT_EQ(listed["events"][49]["summary"], "change 11");
    EXPECT_EQ(newest["affected_paths"], Json({"a.c"}));
    EXPECT_EQ(newest["user_id"], user_id_.value());
    EXPECT_TRUE(newest["created_at"].get<std::string>().find('T') != std::string::npos);

    // No key stored: every token is refused.
    storage::upsert_local_settings(user_id_, std::nullopt);
    EXPECT_EQ(http_error([&] { api_list_workspace_change_events(ws(), "Bearer sk-local"); }).first, 401);
}

}  // namespace
}  // namespace irvo::workspaces::test
