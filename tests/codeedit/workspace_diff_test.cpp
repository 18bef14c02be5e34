/*
 * Applies stored diffs to real folders with the real git and patch programs and checks what comes
 * of it. A test stores a diff as a row of workspace_change_events, lets
 * apply_latest_workspace_patch_v1 pick a row and run it, then compares the returned Json, the
 * files on disk and the apply columns of the row. The fixture is built anew for each test, but
 * inside one test the rows pile up, and the next call takes the newest usable one. The columns
 * tell a refusal from a failure: a refused diff leaves them null, a failed dry run fills them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "common/process/process.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"

namespace irvo::codeedit {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A diff that changes one line of `path` from `from` to `to` (headers as git writes them).
std::string change(const std::string& path, const std::string& from, const std::string& to) {
    // "@@ -1 +1 @@" gives no counts, which means one line on each side, so `from` and `to` must
    // each be a single line without its line break. The text ends in a line break, so two results
    // can be joined into a diff of two files.
    return "diff --git a/" + path + " b/" + path + "\nindex 1111111..2222222 100644\n--- a/" + path + "\n+++ b/" +
           path + "\n@@ -1 +1 @@\n-" + from + "\n+" + to + "\n";
}

// A code-pack database with one user and workspaces on temporary folders: "ws" a git working
// tree, "plain" a plain folder, "outside" beside them. TMPDIR is a folder of its own, so that the
// diff's temporary file can be seen to go.
class WorkspaceDiff : public ::testing::Test {
protected:
    // The order matters: add_workspace needs the user id read here, and TMPDIR is set only once
    // the folder it names is there.
    void SetUp() override {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = "code";
        settings.ACTIVE_PACK = *launcher::find_pack("code");
        core::install_settings(settings);
        test::printed_lines(storage::init_db);
        user_ = storage::ensure_local_user_id();

        for (const char* name : {"ws", "plain", "outside", "tmp"}) fs::create_directories(dir(name));
        env_.set("TMPDIR", dir("tmp").string());
        ProcessSpec init;
        init.argv = {"git", "init", "-q", dir("ws").string()};
        init.timeout = std::chrono::seconds(60);
        // A fatal failure in SetUp keeps the test body from running, so a git that cannot run
        // shows here and not as a puzzling result later.
        ASSERT_TRUE(run_process(init).ok());
        // Both workspaces start with the same files, so one diff fits either and the tests can
        // compare the two tools.
        for (const char* name : {"ws", "plain"}) {
            write_file(dir(name) / "f.txt", "hello\n");
            write_file(dir(name) / "src" / "app.js", "let a = 1;\n");
        }
        write_file(dir("outside") / "secret.txt", "secret\n");
        ws_ = add_workspace(dir("ws").string());
        plain_ = add_workspace(dir("plain").string());
    }

    // Builds the path and creates nothing, so a test can also name a folder that is not there,
    // such as "gone".
    fs::path dir(const std::string& name) const { return folder_.path() / name; }

    // A `user` of 0 stands for the fixture's own user. The root is stored as given, without a
    // check, so that tests can store relative, missing or odd roots.
    std::int64_t add_workspace(const std::string& root, std::int64_t user = 0) {
        storage::DbScope scope = storage::db();
        const auto id =
            scope
                .exec("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'w', $2) RETURNING id",
                      user ? user : user_.value(), root)[0][0]
                .as<std::int64_t>();
        // Until the commit the row is visible to this transaction only.
        scope.commit();
        return id;
    }

    // The insert leaves the apply columns out, so a new event reads as "f", "null", "null", "null"
    // in apply_columns until an apply writes to it.
    std::int64_t add_event(std::int64_t ws, const std::string& patch) {
        storage::DbScope scope = storage::db();
        const auto id = scope
                            .exec(
                                "INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified) "
                                "VALUES ($1, $2, 's', $3) RETURNING id",
                                ws, user_, patch)[0][0]
                            .as<std::int64_t>();
        scope.commit();
        return id;
    }

    // The four apply columns of an event, as text ("null" for null; applied_at only as set or not).
    std::vector<std::string> apply_columns(std::int64_t event) {
        // PostgreSQL writes booleans as "t" and "f", so a success without output gives "t", "t",
        // "", "". The first entry is never "null", since IS NOT NULL yields true or false.
        storage::DbScope scope = storage::db();
        const auto row = scope.exec(
            "SELECT applied_at IS NOT NULL, apply_ok, apply_log, apply_dry_run_log "
            "FROM workspace_change_events WHERE id = $1",
            event)[0];
        std::vector<std::string> out;
        for (const auto& field : row) out.push_back(field.is_null() ? "null" : field.as<std::string>());
        return out;
    }

    // Takes no event id: the call under test chooses the row itself, so a test steers it by what
    // it inserts last.
    Json apply(std::int64_t ws) { return apply_latest_workspace_patch_v1(user_, WorkspaceId{ws}); }

    bool temp_folder_empty() const { return fs::is_empty(dir("tmp")); }

    // Members are destroyed from the last to the first, so env_ goes before the folder that its
    // TMPDIR names, and the database goes last of the three.
    test::TestDatabase database_;
    test::TempFolder folder_;
    test::ScopedEnv env_;
    UserId user_;
    std::int64_t ws_ = 0;
    std::int64_t plain_ = 0;
};

TEST_F(WorkspaceDiff, GitTreeIsPatchedWithGitAndTheOutcomeRecorded) {
    const std::int64_t event =
        add_event(ws_, change("src/app.js", "let a = 1;", "let a = 2;") + change("f.txt", "hello", "world"));
    // The diff names src/app.js first, yet f.txt leads touched_paths, so the list does not follow
    // the order of the diff. Both logs are empty because git apply prints nothing when it
    // succeeds.
    EXPECT_EQ(apply(ws_), (Json{{"ok", true},
                                {"event_id", event},
                                {"touched_paths", {"f.txt", "src/app.js"}},
                                {"dry_run_log", ""},
                                {"apply_log", ""}}));
    EXPECT_EQ(read_file(dir("ws") / "f.txt"), "world\n");
    EXPECT_EQ(read_file(dir("ws") / "src" / "app.js"), "let a = 2;\n");
    EXPECT_EQ(apply_columns(event), (std::vector<std::string>{"t", "t", "", ""}));
    EXPECT_TRUE(temp_folder_empty());

    // Again: the same row is chosen, its dry run fails now, and that is recorded over the success.
    const Json again = apply(ws_);
    EXPECT_EQ(again["ok"], false);
    EXPECT_EQ(again["error"], "Dry-run failed.");
    EXPECT_NE(again["dry_run_log"].get<std::string>().find("patch does not apply"), std::string::npos);
    // applied_at is still set while apply_ok has turned false, so only apply_ok tells the outcome.
    // apply_log gets a fixed text, and what the tool printed goes to apply_dry_run_log.
    EXPECT_EQ(apply_columns(event), (std::vector<std::string>{"t", "f", "DRY RUN FAILED", again["dry_run_log"]}));
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(WorkspaceDiff, PlainFolderIsPatchedWithThePatchProgram) {
    // As git writes it: the last context line is one blank, and the text ends there.
    write_file(dir("plain") / "f.txt", "hello\nthere\n\n");
    // The header counts three lines on each side: "hello" or "world", then "there", then an empty
    // line written as a single blank. Trimming the end of the diff would leave the hunk one line
    // short. The two line breaks in front show that the diff need not start at the first
    // character.
    const std::string diff =
        "\n\ndiff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n-hello\n+world\n there\n ";
    const std::int64_t event = add_event(plain_, diff);
    // patch names each file where git is silent: "checking file" in the dry run, "patching file"
    // in the real one. The logs are expected without the line break that ends patch's output.
    EXPECT_EQ(apply(plain_), (Json{{"ok", true},
                                   {"event_id", event},
                                   {"touched_paths", {"f.txt"}},
                                   {"dry_run_log", "checking file f.txt"},
                                   {"apply_log", "patching file f.txt"}}));
    EXPECT_EQ(read_file(dir("plain") / "f.txt"), "world\nthere\n\n");
    EXPECT_EQ(apply_columns(event), (std::vector<std::string>{"t", "t", "patching file f.txt", "checking file f.txt"}));
}

TEST_F(WorkspaceDiff, ToolsAreLookedUpOnThePath) {
    const std::int64_t event = add_event(ws_, change("f.txt", "hello", "world"));
    test::ScopedEnv path;

    // A git working tree on a machine without git is patched with the patch program.
    fs::create_directories(dir("bin"));
    // `which` has to run before PATH is changed on the next line, because afterwards the search
    // would see only the new folder.
    fs::create_symlink(which("patch"), dir("bin") / "patch");
    path.set("PATH", dir("bin").string());
    EXPECT_EQ(apply(ws_)["apply_log"], "patching file f.txt");

    // PATH now names an empty folder, so neither tool can be found. The event is still the same
    // row, and its earlier success is overwritten below.
    fs::remove(dir("bin") / "patch");
    const Json none = apply(ws_);
    EXPECT_EQ(none["error"], "Dry-run failed.");
    // Only the start of the message is compared; what stands in the parentheses is left open.
    EXPECT_TRUE(none["dry_run_log"].get<std::string>().starts_with("No apply tool found. Install 'git' or 'patch' ("));
    EXPECT_EQ(apply_columns(event), (std::vector<std::string>{"t", "f", "DRY RUN FAILED", none["dry_run_log"]}));
    EXPECT_TRUE(temp_folder_empty());
}

TEST_F(WorkspaceDiff, RefusalsRunNothingAndWriteNothing) {
    // A link inside the workspace that leads out of it: "out/secret.txt" looks harmless as text
    // and is caught only when the link is resolved.
    fs::create_directory_symlink(dir("outside"), dir("ws") / "out");
    // The hunk fits f.txt, which holds "hello", so a diff that got through for that file would
    // change it, and the read at the end would show it.
    const std::string hunk = "@@ -1 +1 @@\n-hello\n+HACKED\n";
    // Names reach the checks without their first part: "a/../x" becomes "../x", "a//etc/hosts"
    // becomes "etc/hosts", and the Index line "../../etc/passwd" becomes "../etc/passwd". Rename
    // and copy lines have no such part and are taken whole. The last two cases differ by one
    // blank: "diff --git x" passes as a git header but yields no path, while a bare "diff --git"
    // is not taken for a header at all.
    const struct {
        std::string diff, error;
    } cases[] = {
        {"diff --git a/../x b/../x\n" + hunk, "Unsafe path in patch: ../x"},
        {"diff --git a/~/notes b/~/notes\n" + hunk, "Unsafe path in patch: ~/notes"},
        {"diff --git a//etc/hosts b//etc/hosts\n" + hunk,
         "Patch references missing file (Apply v1 requires existing files): etc/hosts"},
        {"diff --git a/old.txt b/new.txt\n" + hunk,
         "Patch references missing file (Apply v1 requires existing files): new.txt"},
        // "/dev/null" names no file: this diff passes the checks and git's dry run refuses it.
        {"diff --git a/f.txt b/f.txt\nnew file mode 100644\n--- /dev/null\n+++ b/g.txt\n" + hunk, "Dry-run failed."},
        {"diff --git a/out/secret.txt b/out/secret.txt\n" + hunk, "Patch path escapes workspace root: out/secret.txt"},
        {"diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/../outside/secret.txt\n" + hunk,
         "Unsafe path in patch: ../outside/secret.txt"},
        {"diff --git a/f.txt b/f.txt\n--- a/out/secret.txt\n+++ b/f.txt\n" + hunk,
         "Patch path escapes workspace root: out/secret.txt"},
        {"diff --git a/f.txt b/f.txt\n--- \"a/../x\"\n+++ b/f.txt\n" + hunk, "Unsafe path in patch: ../x"},
        // A second file without a git header, as patch would read it.
        {change("f.txt", "hello", "hi") + "--- ../outside/secret.txt\n+++ ../outside/secret.txt\n" + hunk,
         "Unsafe path in patch: ../outside/secret.txt"},
        {"diff --git a/f.txt b/f.txt\nsimilarity index 90%\nrename from f.txt\nrename to out/x\n" + hunk,
         "Patch path escapes workspace root: out/x"},
        {"diff --git a/f.txt b/f.txt\ncopy from ../f.txt\ncopy to f2.txt\n" + hunk, "Unsafe path in patch: ../f.txt"},
        {"diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 120000\n" + hunk,
         "Patch changes a symbolic link: f.txt"},
        {"diff --git a/f.txt b/f.txt\nindex 1111111..2222222 120000\n" + hunk, "Patch changes a symbolic link: f.txt"},
        {"diff --git a/f.txt b/f.txt\nGIT binary patch\nliteral 0\nHcmV?d00001\n\n@@",
         "Binary patches are not supported: f.txt"},
        {"diff --git a/f.txt b/f.txt\nIndex: ../../etc/passwd\n" + hunk, "Unsafe path in patch: ../etc/passwd"},
        {"diff --git x\n" + hunk, "No file paths detected in patch."},
        {"diff --git\n" + hunk, "patch_unified does not look like a git-style unified diff (missing 'diff --git')."},
    };
    // Each round adds a newer row, so apply takes the diff of this round and not one left by an
    // earlier case.
    for (const auto& c : cases) {
        const std::int64_t event = add_event(ws_, c.diff);
        const Json result = apply(ws_);
        // This diff gets as far as the tool, so its result holds more than the error and its row
        // is written to; the exact comparisons below hold for refusals only.
        if (c.error == "Dry-run failed.") {
            EXPECT_EQ(result["error"], c.error) << c.diff;
            continue;
        }
        // Whole objects are compared: a refusal carries no event id, no paths and no logs.
        EXPECT_EQ(result, (Json{{"ok", false}, {"error", c.error}})) << c.diff;
        EXPECT_EQ(apply_columns(event), (std::vector<std::string>{"f", "null", "null", "null"})) << c.diff;
    }
    EXPECT_EQ(read_file(dir("ws") / "f.txt"), "hello\n");
    EXPECT_EQ(read_file(dir("outside") / "secret.txt"), "secret\n");
    EXPECT_TRUE(temp_folder_empty());
}

// Diffs made by git diff in a real repository whose hunks remove or add lines that begin "-- " or
// "++ " (SQL and Lua comments, a note): the lines inside a hunk name no file, so both tools apply
// them and leave what git diff compared against.
TEST_F(WorkspaceDiff, HunkLinesThatLookLikeFileNamesAreContent) {
    // git puts "-" or "+" before a line, so removing "-- ../x" gives "--- ../x" and adding "++
    // /etc/hosts" gives "+++ /etc/hosts", just like the lines that name files. Only the counts in
    // the hunk header tell them apart.
    const struct {
        std::string name, before, after;
    } cases[] = {
        {"q.sql", "SELECT 1;\n-- ../x\nSELECT 2;\n", "SELECT 1;\nSELECT 2;\n"},
        {"init.lua", "local a = 1\n-- a/../../etc/passwd\n-- \"../x\"\n--\tb/../y\nreturn a\n",
         "local a = 2\nreturn a\n"},
        {"notes.txt", "one\ntwo\n", "one\n++ /etc/hosts\n++ ../y\ntwo\n-- ~/z\n"},
        {"crlf.sql", "SELECT 1;\r\n-- ../x\r\n", "-- ../y\r\nSELECT 1;\r\n"},
    };
    const fs::path repo = dir("repo");
    fs::create_directories(repo);
    ProcessSpec git;
    git.working_dir = repo;
    git.timeout = std::chrono::seconds(60);
    git.argv = {"git", "init", "-q"};
    ASSERT_TRUE(run_process(git).ok());
    for (const auto& c : cases) {
        // Staging the old text and then writing the new one is enough, since git diff compares the
        // working tree with the index. No commit is made, so git needs no author name.
        write_file(repo / c.name, c.before);
        git.argv = {"git", "add", "--", c.name};
        ASSERT_TRUE(run_process(git).ok());
        write_file(repo / c.name, c.after);
        // "--no-color" keeps colour codes out of the diff even where the git settings ask for
        // them.
        git.argv = {"git", "diff", "--no-color", "--", c.name};
        const std::string diff = run_process(git).stdout_text;

        // The same diff goes through git in "ws" and through patch in "plain", each starting from
        // the old text.
        for (const std::int64_t ws : {ws_, plain_}) {
            const fs::path root = dir(ws == ws_ ? "ws" : "plain");
            write_file(root / c.name, c.before);
            add_event(ws, diff);
            const Json result = apply(ws);
            EXPECT_EQ(result["ok"], true) << c.name << ": " << result.dump() << "\n" << diff;
            // A missing key gives null here and so a plain mismatch; operator[] on a const Json
            // must not be used with a key that is absent. A single name in the list shows that no
            // hunk line was read as a file.
            EXPECT_EQ(result.value("touched_paths", Json()), Json::array({c.name})) << c.name;
            EXPECT_EQ(read_file(root / c.name), c.after) << c.name;
        }
    }

    // Outside a hunk's counted lines the same text is a file name again, and refused.
    const std::string hunk = "@@ -1 +1 @@\n-hello\n+world\n";
    const struct {
        std::string diff, error;
    } refused[] = {
        {change("f.txt", "hello", "world") + "--- a/../x\n+++ b/../x\n" + hunk, "Unsafe path in patch: ../x"},
        {"diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-hello\n--- ../x\n+world\n",
         "Unsafe path in patch: ../x"},
        {"diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-hello\n+world\n\\ No newline at end of file\n"
         "+++ b/../x\n",
         "Unsafe path in patch: ../x"},
        // The tools split a diff at LF only: a lone CR inside a hunk line starts no hunk header.
        {"diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@\n-hello\r@@ -1,5 +1,5 @@\n+world\n--- a/../x\n",
         "Unsafe path in patch: ../x"},
        {"diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1 +1 @@ x\n-hello\n+world\n@@ -9 +9 @\n--- ../x\n",
         "Unsafe path in patch: ../x"},
    };
    for (const auto& r : refused) {
        add_event(ws_, r.diff);
        EXPECT_EQ(apply(ws_), (Json{{"ok", false}, {"error", r.error}})) << r.diff;
    }
    // The first refused diff begins with a valid change to this file, so the old text shows that
    // the whole diff is checked before a tool runs.
    EXPECT_EQ(read_file(dir("ws") / "f.txt"), "hello\n");
}

TEST_F(WorkspaceDiff, NamesAreReadAsTheToolsReadThem) {
    const std::string hunk = "@@ -1 +1 @@\n-x\n+y\n";
    const struct {
        std::string diff;
        // The paths as the result reports them. They can differ from `patched`: for the name with
        // back-slashes the result says "dir/sub/f.c", while git changes the file "dir\sub\f.c".
        std::vector<std::string> touched;
        std::string patched;  // the file the tool changes
    } cases[] = {
        {"diff --git a/my file.c b/my file.c\n--- a/my file.c\n+++ b/my file.c\n" + hunk, {"my file.c"}, "my file.c"},
        {"diff --git \"a/my file.c\" \"b/my file.c\"\n--- \"a/my file.c\"\n+++ \"b/my file.c\"\n" + hunk,
         {"my file.c"},
         "my file.c"},
        // Checked as a path with folders; git reads one name holding back-slashes, also inside.
        {"diff --git a/dir\\sub\\f.c b/dir\\sub\\f.c\n--- a/dir\\sub\\f.c\n+++ b/dir\\sub\\f.c\n" + hunk,
         {"dir/sub/f.c"},
         "dir\\sub\\f.c"},
        {"diff --git a/f.txt b/\n--- a/f.txt\n+++ b/f.txt\n" + hunk, {"f.txt"}, "f.txt"},
    };
    for (const auto& c : cases) {
        // All four files are written again in each round, because the case before has turned one
        // of them into "y". Both spellings of the back-slash name must exist: one for the check on
        // missing files, the other for git.
        for (const char* name : {"my file.c", "dir\\sub\\f.c", "dir/sub/f.c", "f.txt"})
            write_file(dir("ws") / name, "x\n");
        add_event(ws_, c.diff);
        const Json result = apply(ws_);
        EXPECT_EQ(result.value("touched_paths", Json()), Json(c.touched)) << c.diff << result.dump();
        EXPECT_EQ(read_file(dir("ws") / c.patched), "y\n") << c.diff;
    }
}

TEST_F(WorkspaceDiff, ChoosesTheNewestUsableRowOfTheWorkspace) {
    EXPECT_EQ(apply(ws_), (Json{{"ok", false}, {"error", "No change events found for this workspace."}}));
    // The two rows added after this one are passed over: the first has no hunk, the second belongs
    // to the other workspace.
    const std::int64_t usable = add_event(ws_, change("f.txt", "hello", "world"));
    add_event(ws_, "diff --git a/f.txt b/f.txt\nno hunk here\n");
    add_event(plain_, change("f.txt", "hello", "other"));
    EXPECT_EQ(apply(ws_)["event_id"], usable);
    EXPECT_EQ(read_file(dir("plain") / "f.txt"), "hello\n");

    // A workspace of another user and an id that does not exist give the same answer, with nothing
    // after the colon. Where the row is found, its stored root follows.
    const struct {
        std::int64_t ws;
        UserId user;
        std::string error;
    } refusals[] = {
        {ws_, UserId{user_.value() + 1}, "Workspace root_path is not a directory: "},
        {ws_ + 1000, user_, "Workspace root_path is not a directory: "},
        {add_workspace("relative/ws"), user_, "Workspace root_path is not a directory: relative/ws"},
        {add_workspace(dir("gone").string()), user_, "Workspace root_path is not a directory: " + dir("gone").string()},
    };
    for (const auto& r : refusals) {
        // Called directly, since apply() always passes the fixture's own user.
        EXPECT_EQ(apply_latest_workspace_patch_v1(r.user, WorkspaceId{r.ws}),
                  (Json{{"ok", false}, {"error", r.error}}));
    }

    // A root of "/" refuses every path: the prefix it tests is "//".
    const std::int64_t slash = add_workspace("/");
    add_event(slash, change("etc/hosts", "a", "b"));
    // The path comes to "/etc/hosts", which does not begin with "//", so it counts as outside.
    EXPECT_EQ(apply(slash), (Json{{"ok", false}, {"error", "Patch path escapes workspace root: etc/hosts"}}));
}

}  // namespace
}  // namespace irvo::codeedit
