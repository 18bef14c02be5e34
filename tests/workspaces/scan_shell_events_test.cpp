/*
 * Runs three workspace features against a real folder, real child processes and a real database:
 * the structure scan, the shell command and the list of change events. The scan is checked in its
 * answer, its log lines and the memory document it merges into. The shell tests cover what a
 * command gets and returns, and how its background processes end, which depends on whether a
 * keychain tool is installed. The event test goes through the bearer token check before it reaches
 * the rows. Expected failures come back in two ways, as an answer with ok false or as a thrown
 * error, and the checks keep these apart.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/messaging/messaging.h"
#include "tests/support/fake_keychain_tool.h"
#include "tests/support/process_gone.h"
#include "tests/support/scoped_env.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using Scan = WorkspaceTest;
using Shell = WorkspaceTest;
using ChangeEvents = WorkspaceTest;

// Builds a tree in which some names are listed and others left out, then compares the answer, the
// log and the stored document. Folders are keyed by their path relative to the root, with the
// empty string for the root itself.
TEST_F(Scan, RecordsTheFolderStructureAndIndexesAgain) {
    // Pairs that differ in case matter here: x.pyc is left out but module.PYC is listed. Hidden
    // names, node_modules and dist are left out too.
    for (const char* name :
         {"a.txt", "B.txt", "src/app/main.c", "only_dots/.env", "only_dots/x.pyc", "only_dots/sub/k.c", "Build/b.c",
          "module.PYC", ".github/ci.yml", "node_modules/x.js", "dist/a.js", "logo.png"}) {
        write_file(root() / name, "x");
    }
    // Size and binary content don't keep a file out of the structure.
    write_file(root() / "big.bin", std::string(2000001, 'x'));
    // A link that leads outside the root is left out, while alias.txt, which points to a file
    // inside it, is listed like any other file.
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_symlink("a.txt", root() / "alias.txt");
    // Stored before the scan so that the checks below can tell merging from overwriting: the
    // decisions must survive next to the new structure.
    run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb)", ws(),
        std::string(R"({"project_v1": {"decisions": ["keep"]}})"));

    Json answer;
    const auto lines = printed_lines([&] { answer = scan_workspace_structure(ws()); });
    const Json structure = answer["structure"];
    // Names are in byte order, so the capital B comes before the small a.
    EXPECT_EQ(structure[""], Json({"B.txt", "a.txt", "alias.txt", "big.bin", "logo.png", "module.PYC"}));
    EXPECT_EQ(structure["src/app"], Json({"main.c"}));
    EXPECT_EQ(structure["only_dots/sub"], Json({"k.c"}));
    EXPECT_EQ(structure["Build"], Json({"b.c"}));
    // A folder gets a key only when it directly holds a listed file. The files of only_dots are
    // both left out, and src holds nothing but a subfolder.
    EXPECT_FALSE(structure.contains("only_dots"));
    EXPECT_FALSE(structure.contains("src"));
    EXPECT_EQ(answer["total_dirs"], structure.size());
    // Six files in the root and one each in src/app, only_dots/sub and Build make nine files in
    // four folders.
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
    // The command is trimmed before it runs and is echoed trimmed. A nonzero exit code still gives
    // ok true, since ok tells that the command ran, not that it succeeded.
    EXPECT_EQ(shell({{"command", "  pwd; echo oops >&2; exit 2  "}}), Json({{"ok", true},
                                                                            {"workspace_id", ws()},
                                                                            {"command", "pwd; echo oops >&2; exit 2"},
                                                                            {"exit_code", 2},
                                                                            {"stdout", root().string() + "\n"},
                                                                            {"stderr", "oops\n"}}));
    // Death by a signal is reported as the negative signal number.
    EXPECT_EQ(shell({{"command", "kill -9 $$"}})["exit_code"], -9);
    // The shell's printf turns these escapes into bytes: CR LF and a lone CR both become a line
    // feed, and the byte 0xFF, which is not valid UTF-8, becomes U+FFFD.
    EXPECT_EQ(shell({{"command", "printf 'a\\r\\nb\\rc\\377'"}})["stdout"], "a\nb\nc\uFFFD");
    // Of 12000 characters the first 10000 are kept and the note is added. Exactly 10000, as in the
    // next check, pass uncut and without the note.
    EXPECT_EQ(shell({{"command", "head -c 12000 /dev/zero | tr '\\0' x"}})["stdout"],
              std::string(10000, 'x') + "\n... (output truncated)");
    EXPECT_EQ(shell({{"command", "head -c 10000 /dev/zero | tr '\\0' x"}})["stdout"], std::string(10000, 'x'));
    // Standard input is at its end from the start, so read leaves the variable empty instead of
    // hanging.
    EXPECT_EQ(shell({{"command", "read line; echo \"[$line]\""}})["stdout"], "[]\n");

    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_PASSWORD_PROBE", "x");
    env.set("IRVO_CLOUD_API_KEY", "key");
    // The added line feed lets the search below match a name at the start of a line, the first
    // line included. The names are searched as prefixes, so IRVO_DB_PASSWORD also covers the PROBE
    // variable set above.
    const std::string seen = "\n" + shell({{"command", "env"}})["stdout"].get<std::string>();
    for (const char* name : {"IRVO_DB_PASSWORD", "IRVO_CLOUD_API_KEY", "PGPASSWORD"}) {
        EXPECT_EQ(seen.find(std::string("\n") + name), std::string::npos) << name;
    }
    // Other settings still reach the command, so the checks above don't pass merely because the
    // environment is empty.
    EXPECT_NE(seen.find("IRVO_DB_NAME="), std::string::npos);

    // A background job that holds the output open is waited for until the time-out, which ends the
    // whole group (where no keychain tool is installed: see below).
    if (!irvo::test::machine_has_keychain_tool()) {
        // The shell itself exits at once, but the sleep inherited its output, which therefore
        // never reaches its end. The time-out is given as text and is read as a number.
        EXPECT_EQ(shell({{"command", "sleep 100000 & echo $! > bg.pid; echo started"}, {"timeout", "3"}}),
                  Json({{"ok", false}, {"error", "Command timed out after 3 seconds"}}));
        std::ifstream pid_file(root() / "bg.pid");
        int background = 0;
        EXPECT_TRUE(pid_file >> background);
        EXPECT_TRUE(irvo::test::process_gone(background)) << background;
    }
    // A negative time-out has already run out, so even a command that ends at once is reported as
    // timed out.
    EXPECT_EQ(shell({{"command", "true"}, {"timeout", -5}})["error"], "Command timed out after -5 seconds");
    EXPECT_EQ(shell({{"command", "   "}}), Json({{"ok", false}, {"error", "command is required"}}));
    EXPECT_EQ(run_shell_command(999, {{"command", "true"}}), Json({{"ok", false}, {"error", "Workspace not found"}}));
    // Text that is not a whole number throws, unlike the blank command and the unknown workspace
    // above, which are answered with ok false.
    EXPECT_THROW(run_shell_command(ws(), {{"command", "true"}, {"timeout", "2.5"}}), std::invalid_argument);
}

// Background jobs run on as in any shell: a job that holds the output is waited for, one that
// does not outlives its command. Where a keychain tool is installed, every process a command
// starts ends with it instead, and the error output says so when one was left to end.
TEST_F(Shell, BackgroundJobsRunOnUnlessAKeychainToolIsInstalled) {
    const std::string note(messaging::kLeftoversEndedNote);
    const auto shell = [&](const std::string& command, int timeout) {
        Json answer;
        printed_lines([&] { answer = run_shell_command(ws(), {{"command", command}, {"timeout", timeout}}); });
        return answer;
    };
    const auto finished = [&](const std::string& command, const std::string& out, const std::string& err) {
        return Json{{"ok", true},     {"workspace_id", ws()}, {"command", command},
                    {"exit_code", 0}, {"stdout", out},        {"stderr", err}};
    };
    const std::string late = "(sleep 2; echo late) & echo early";
    const std::string server = "sleep 100000 >/dev/null 2>&1 & echo $! > job.pid; echo done";
    const std::string holder = "sleep 100000 & echo $! > job.pid; echo started";
    const std::string waited = "sleep 0 & wait; echo hi";
    struct Case {
        std::string command;
        int timeout;
        Json without_tool;
        Json with_tool;
    };
    // The same commands have two expected answers. The late job holds the output for two seconds:
    // without the tool its line is waited for, with it the job is ended and only "early" is
    // returned. The last case has no process left when the shell exits, so it gets no note in
    // either run.
    const std::vector<Case> cases = {
        {late, 30, finished(late, "early\nlate\n", ""), finished(late, "early\n", note)},
        {server, 30, finished(server, "done\n", ""), finished(server, "done\n", note)},
        {holder, 3, Json{{"ok", false}, {"error", "Command timed out after 3 seconds"}},
         finished(holder, "started\n", note)},
        {waited, 30, finished(waited, "hi\n", ""), finished(waited, "hi\n", "")},
    };
    irvo::test::without_and_with_keychain_tool([&](const bool tool) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tool ? "with" : "without") + " a keychain tool: " + c.command);
            // A file left by the case before would make the check below look at the wrong process.
            // Cases that write no pid file are skipped there.
            fs::remove(root() / "job.pid");
            // With a keychain tool every case ends with its command: its time-out only guards
            // against a hang, far beyond what a loaded machine takes.
            EXPECT_EQ(shell(c.command, tool ? 60 : c.timeout), tool ? c.with_tool : c.without_tool);
            if (!fs::exists(root() / "job.pid")) continue;
            const pid_t job = static_cast<pid_t>(std::stol(read_file(root() / "job.pid")));
            // Signal 0 only tests whether the process exists. The job has to be killed here by
            // hand, since nothing else ends it before its long sleep is over.
            if (!tool && c.command == server) {
                // Still there for the next command, as a server started from a terminal is.
                EXPECT_EQ(shell("kill -0 $(cat job.pid) && echo running", 30)["stdout"], "running\n");
                ::kill(job, SIGKILL);
            } else {
                EXPECT_TRUE(irvo::test::process_gone(job)) << job;
            }
        }
    });
}

// A command that runs the keychain tool, by whatever name, is marked so that its output goes to
// the user only; the tool writes nowhere but back to the run. The command is the model's to
// choose: the log shows it on one line.
TEST_F(Shell, KeychainRunsAreMarkedAndTheLogShowsTheCommandOnOneLine) {
    // Declared before the fake tool, which is given a reference to it, so it is destroyed after
    // the tool.
    irvo::test::ScopedEnv env;
    const irvo::test::FakeKeychainTool keychain_tool(env);
    const auto shell = [&](const std::string& command) {
        Json answer;
        printed_lines([&] { answer = run_shell_command(ws(), {{"command", command}}); });
        return answer;
    };
    // The tool's name is put together by the shell and never appears in the command text, so the
    // mark can't come from searching that text.
    Json answer = shell("a=secu; b=rity; $a$b find-generic-password -w");
    EXPECT_EQ(answer["stdout"], "s3cr3t-pass\n");
    EXPECT_EQ(answer["keychain_output"], true);
    EXPECT_EQ(shell("security list-keychains")["keychain_output"], true);  // named: marked whatever it printed
    // The word alone is not enough: here it is part of an argument to echo and no keychain tool
    // runs.
    EXPECT_FALSE(shell("echo security-minded").contains("keychain_output"));

    // The shell creates out.txt before it starts the tool, so the file exists but stays empty when
    // the tool refuses to write there.
    answer = shell("a=secu; b=rity; $a$b find-generic-password -w > out.txt");
    EXPECT_EQ(answer["keychain_output"], true);
    EXPECT_NE(answer["stderr"].get<std::string>().find("security: refused: "), std::string::npos) << answer;
    EXPECT_EQ(read_file(root() / "out.txt"), "");

    // The second line of the command imitates the log's own exit line. Its line feed is logged as
    // a space, so the log has exactly two lines, and the exit code in the last one is the real 0,
    // as the colon is a shell command that does nothing.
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

// Sixty events are stored for the user and fifty come back, from change 60 down to change 11.
TEST_F(ChangeEvents, NeedTheCloudKeyAndListTheNewestFifty) {
    storage::upsert_local_settings(user_id_, std::string("sk-local"));
    for (int i = 1; i <= 60; ++i) {
        run("INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified, affected_paths) "
            "VALUES ($1, $2, $3, 'diff', '[\"a.c\"]')",
            ws(), user_id_, "change " + std::to_string(i));
    }
    // Another user's event in the same workspace is inserted last. It would head the list if
    // events were not chosen by user as well, but the newest must still be change 60.
    const auto other =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    run("INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified) VALUES ($1, $2, 'x', 'y')",
        ws(), other);

    // The scheme must be spelled exactly "Bearer", or the token counts as missing. After it, a
    // blank token, another token and a key short of its last character are all invalid, so a
    // matching beginning is not enough.
    const std::pair<std::string, std::pair<int, std::string>> refused[] = {
        {"", {401, "Missing bearer token"}},
        {"bearer sk-local", {401, "Missing bearer token"}},
        {"Basic sk-local", {401, "Missing bearer token"}},
        {"Bearer    ", {401, "Invalid bearer token"}},
        {"Bearer sk-other", {401, "Invalid bearer token"}},
        {"Bearer sk-loca", {401, "Invalid bearer token"}},
    };
    // The workspace 999 doesn't exist, yet each answer is 401: the token is checked first, and
    // only a valid one gets to see the 404 below.
    for (const auto& [header, answer] : refused) {
        EXPECT_EQ(http_error([&] { api_list_workspace_change_events(999, header); }), answer) << header;
    }
    EXPECT_EQ(http_error([&] { api_list_workspace_change_events(999, "Bearer sk-local"); }),
              std::make_pair(404, std::string("Workspace not found")));

    // Extra spaces around the token are ignored.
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
    // The token is the one accepted above, so the refusal comes from the removed key alone.
    EXPECT_EQ(http_error([&] { api_list_workspace_change_events(ws(), "Bearer sk-local"); }).first, 401);
}

}  // namespace
}  // namespace irvo::workspaces::test
