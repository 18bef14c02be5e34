#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backend/codeedit/codeedit.h"
#include "common/text/text.h"
#include "tests/support/file_text.h"
#include "tests/support/nul_paths.h"
#include "tests/support/temp_folder.h"

namespace irvo::codeedit {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// One block of a patch; `content` lines are joined with line feeds.
std::string block(const std::string& file, const std::string& action, const std::string& target = "",
                  const std::vector<std::string>& content = {}) {
    std::string out = "FILE: " + file + "\nACTION: " + action + "\nTARGET: " + target + "\nCONTENT:\n";
    for (const auto& line : content) out += line + "\n";
    return out + "END_FILE\n";
}

std::string patch(const std::vector<std::string>& blocks) {
    std::string out = "PATCH_V2\n";
    for (const auto& b : blocks) out += "\n" + b;
    return out;
}

// A workspace folder "ws" beside a folder "outside", in a temporary folder.
class PatchV2 : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(ws());
        fs::create_directories(outside());
        write_file(outside() / "secret.txt", "secret\n");
    }

    fs::path ws() const { return folder_.path() / "ws"; }
    fs::path outside() const { return folder_.path() / "outside"; }

    Json apply(const std::string& text) { return apply_patch_v2(ws().string(), text); }
    std::string error_of(const std::string& text) { return apply(text).value("error", std::string("(applied)")); }

    test::TempFolder folder_;
};

TEST_F(PatchV2, MalformedTextsChangeNothing) {
    write_file(ws() / "a.txt", "a\n");
    const std::string good = block("a.txt", "DELETE_FILE");
    const struct {
        std::string text, error;
    } cases[] = {
        {"", "Missing PATCH_V2 payload after 'APPLY V2'."},
        {"patch_v2\n" + good, "Payload must start with 'PATCH_V2' on its own line."},
        {"PATCH_V2\n\nFILE:a.txt\n", "Expected 'FILE: ' at line 3."},
        {"PATCH_V2\n\n  FILE: a.txt\n", "Expected 'FILE: ' at line 3."},
        {"PATCH_V2\nhello\n", "Expected 'FILE: ' at line 2."},
        {"PATCH_V2\n" + good + "\n" + block("../x", "CREATE_FILE"), "Unsafe or empty FILE path at line 8."},
        {patch({block("a/../../x", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {patch({block("a/../b", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {patch({block("/etc/x", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {patch({block("\\etc\\x", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {patch({block("~/x", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {patch({block("  ", "CREATE_FILE")}), "Unsafe or empty FILE path at line 3."},
        {"PATCH_V2\nFILE: a.txt\n", "Expected 'ACTION: ' after FILE a.txt."},
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET:\nCONTENT:\nEND_FILE", "Expected 'TARGET: ' after ACTION for a.txt."},
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET: \n\nCONTENT:\nEND_FILE", "Expected 'CONTENT:' for a.txt."},
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET: \nCONTENT:\nx\n END_FILE x", "Missing 'END_FILE' terminator for a.txt."},
        {patch({good, good, "FILE: b\nACTION: X\n"}), "Expected 'TARGET: ' after ACTION for b."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(apply(c.text), (Json{{"ok", false}, {"error", c.error}})) << c.text;
    }
    EXPECT_EQ(read_file(ws() / "a.txt"), "a\n");
    EXPECT_EQ(apply("  PATCH_V2  \n\n \n"), (Json{{"ok", true}, {"changed", Json::array()}}));
}

TEST_F(PatchV2, LineAndAnchorActions) {
    const std::string abcd = "a\nb\nc\nd\n";
    const struct {
        std::string before, block, after, error;
    } cases[] = {
        {abcd, block("f", "REPLACE_RANGE", "2 3", {"X"}), "a\nX\nd\n", ""},
        {abcd, block("f", "REPLACE_RANGE", "2 3"), "a\nd\n", ""},
        {"a\nb\nc", block("f", "REPLACE_RANGE", "3 3", {"C"}), "a\nb\nC\n", ""},
        {"a\r\nb\rc\n", block("f", "REPLACE_RANGE", "2 2", {"B"}), "a\nB\nc\n", ""},
        {"a\fb\nc\n", block("f", "REPLACE_RANGE", "2 2", {"B"}), "a\fB\nc\n", ""},  // a form feed ends a line
        {"\xEF\xBB\xBFx\ny\n", block("f", "REPLACE_RANGE", "2 2", {"Y"}), "\xEF\xBB\xBFx\nY\n", ""},
        {abcd, block("f", "REPLACE_RANGE", "0 1"), abcd, "Invalid REPLACE_RANGE lines for f: 0 1"},
        {abcd, block("f", "REPLACE_RANGE", "3 2"), abcd, "Invalid REPLACE_RANGE lines for f: 3 2"},
        {"a\nb\nc\n", block("f", "REPLACE_RANGE", "1 9"), "a\nb\nc\n", "REPLACE_RANGE beyond EOF for f: file has 3 lines"},
        {"", block("f", "REPLACE_RANGE", "1 1"), "", "REPLACE_RANGE beyond EOF for f: file has 0 lines"},
        {abcd, block("f", "REPLACE_RANGE", "one two"), abcd, "REPLACE_RANGE TARGET must be integers for f"},
        {abcd, block("f", "REPLACE_RANGE", "2"), abcd, "REPLACE_RANGE TARGET must be: <start_line> <end_line> for f"},
        {abcd, block("f", "REPLACE_RANGE", "1 2 3"), abcd, "REPLACE_RANGE TARGET must be: <start_line> <end_line> for f"},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "b", {"X"}), "a\nbX\n\nc\n", ""},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "z", {"X"}), "a\nb\nc\n", "INSERT_AFTER anchor not found in f"},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "", {"X"}), "a\nb\nc\n", "INSERT_AFTER requires a non-empty TARGET anchor for f"},
        {"a\nb\nc\n", block("f", "REPLACE_ANCHOR", "b", {"B"}), "a\nB\n\nc\n", ""},
        {"a\nfoo\n", block("f", "REPLACE_ANCHOR", "  foo  ", {"bar"}), "a\nbar\n\n", ""},
        {"aaa\n", block("f", "REPLACE_ANCHOR", "aa", {"x"}), "x\na\n", ""},
        {"b b\n", block("f", "REPLACE_ANCHOR", "b", {"x"}), "b b\n", "REPLACE_ANCHOR requires anchor to appear exactly once in f (found 2)"},
        {"a\n", block("f", "REPLACE_ANCHOR", "b", {"x"}), "a\n", "REPLACE_ANCHOR requires anchor to appear exactly once in f (found 0)"},
        {"a\n", block("f", "REPLACE_ANCHOR", " "), "a\n", "REPLACE_ANCHOR requires a non-empty TARGET anchor for f"},
        {"a\n", block("f", "RENAME"), "a\n", "Unsupported ACTION for f: RENAME"},
        {"a\n", block("f", "replace_anchor", "a", {"", ""}), "\n\n", ""},
        {"a\n", block("f", "REPLACE_ANCHOR", "a", {"X", "", ""}), "X\n\n", ""},
        {"a\n", block("f", "REPLACE_ANCHOR", "a", {"  X  ", "  "}), "  X  \n  \n\n", ""},
    };
    for (const auto& c : cases) {
        write_file(ws() / "f", c.before);
        const Json result = apply(patch({c.block}));
        EXPECT_EQ(result.value("error", std::string()), c.error) << c.block;
        EXPECT_EQ(read_file(ws() / "f"), c.after) << c.block;
    }

    write_file(ws() / "f", abcd);
    EXPECT_EQ(apply(patch({block("f", "REPLACE_RANGE", "+2 03", {"X"})})),
              (Json{{"ok", true}, {"changed", {{{"file", "f"}, {"action", "REPLACE_RANGE"}, {"target", "2 3"}}}}}));
}

TEST_F(PatchV2, CreatesAndDeletesFilesBlockByBlock) {
    write_file(ws() / "src" / "a.c", "int a;\n");
    const Json result = apply(patch({block("a/b/c.txt", "create_file", "", {"hello"}),
                                     block("a/b/c.txt", "INSERT_AFTER", "hello", {" world"}),
                                     block("./src//a.c", "DELETE_FILE")}));
    EXPECT_EQ(result, (Json{{"ok", true},
                            {"changed", {{{"file", "a/b/c.txt"}, {"action", "CREATE_FILE"}},
                                         {{"file", "a/b/c.txt"}, {"action", "INSERT_AFTER"}},
                                         {{"file", "./src//a.c"}, {"action", "DELETE_FILE"}}}}}));
    EXPECT_EQ(read_file(ws() / "a" / "b" / "c.txt"), "hello world\n\n");
    EXPECT_FALSE(fs::exists(ws() / "src" / "a.c"));

    EXPECT_EQ(error_of(patch({block("a", "CREATE_FILE")})), "CREATE_FILE but already exists: a");
    EXPECT_EQ(error_of(patch({block("gone.txt", "DELETE_FILE")})), "DELETE_FILE but missing: gone.txt");
    EXPECT_EQ(error_of(patch({block("gone.txt", "RENAME")})), "File not found for action RENAME: gone.txt");

    // A failure in the third block leaves the first two applied and reports only the failure.
    EXPECT_EQ(apply(patch({block("one", "CREATE_FILE", "", {"1"}), block("two", "CREATE_FILE"),
                           block("one", "REPLACE_RANGE", "5 5")})),
              (Json{{"ok", false}, {"error", "REPLACE_RANGE beyond EOF for one: file has 1 lines"}}));
    EXPECT_EQ(read_file(ws() / "one"), "1\n");
    EXPECT_TRUE(fs::exists(ws() / "two"));
}

TEST_F(PatchV2, FailuresOfTheFileSystemAreThrownAfterEarlierBlocks) {
    write_file(ws() / "bin.dat", "ok\n\xFF\xFE\n");
    write_file(ws() / "file", "x\n");
    const struct {
        std::string block;
    } cases[] = {
        {block("bin.dat", "REPLACE_RANGE", "1 1", {"x"})},  // not UTF-8
        {block("a", "REPLACE_RANGE", "1 1")},               // a folder where a file is read
        {block("a", "DELETE_FILE")},                         // a folder removed as a file
        {block("file/x.txt", "CREATE_FILE")},                // a file where a folder must be
    };
    fs::create_directory(ws() / "a");
    for (const auto& c : cases) {
        EXPECT_ANY_THROW(apply(patch({block("before.txt", "CREATE_FILE"), c.block}))) << c.block;
        EXPECT_TRUE(fs::exists(ws() / "before.txt"));
        fs::remove(ws() / "before.txt");
    }
    EXPECT_EQ(read_file(ws() / "bin.dat"), "ok\n\xFF\xFE\n");
    EXPECT_THROW(apply_patch_v2((folder_.path() / "missing").string(), patch({block("x", "CREATE_FILE")})),
                 std::system_error);
}

TEST_F(PatchV2, NoPathLeavesTheWorkspace) {
    write_file(ws() / "inside.txt", "in\n");
    fs::create_directory_symlink(outside(), ws() / "out");
    fs::create_directory_symlink("../outside", ws() / "out_rel");
    fs::create_symlink(outside() / "secret.txt", ws() / "secret_link");
    fs::create_symlink(outside() / "new.txt", ws() / "dangling");
    fs::create_symlink("inside.txt", ws() / "alias");

    for (const std::string file : {"out/new.txt", "out_rel/new.txt", "out/deep/er/new.txt", "dangling"}) {
        EXPECT_EQ(error_of(patch({block(file, "CREATE_FILE", "", {"x"})})), "Path escapes workspace root: " + file);
    }
    for (const std::string file : {"secret_link", "out/secret.txt"}) {
        EXPECT_EQ(error_of(patch({block(file, "REPLACE_RANGE", "1 1", {"x"})})), "Path escapes workspace root: " + file);
        EXPECT_EQ(error_of(patch({block(file, "DELETE_FILE")})), "Path escapes workspace root: " + file);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");

    // A link that stays inside is followed for edits; deleting it removes only the link.
    EXPECT_EQ(error_of(patch({block("alias", "REPLACE_RANGE", "1 1", {"IN"})})), "(applied)");
    EXPECT_EQ(read_file(ws() / "inside.txt"), "IN\n");
    EXPECT_EQ(error_of(patch({block("alias", "DELETE_FILE")})), "(applied)");
    EXPECT_FALSE(fs::is_symlink(ws() / "alias"));
    EXPECT_EQ(read_file(ws() / "inside.txt"), "IN\n");

    // A root that is not an absolute folder path confines nothing.
    for (const std::string root : {"", ".", "ws"}) {
        EXPECT_EQ(apply_patch_v2(root, patch({block("x.txt", "CREATE_FILE")})),
                  (Json{{"ok", false}, {"error", "Path escapes workspace root: x.txt"}}));
    }
    EXPECT_FALSE(fs::exists("x.txt"));
    // The root given through a link, or with a trailing "/", is the same folder.
    fs::create_directory_symlink(ws(), folder_.path() / "ws_link");
    EXPECT_EQ(apply_patch_v2((folder_.path() / "ws_link").string() + "/", patch({block("y.txt", "CREATE_FILE")}))["ok"], true);
    EXPECT_TRUE(fs::exists(ws() / "y.txt"));
}

TEST_F(PatchV2, PathsHoldingNulAreRefused) {
    write_file(ws() / "src" / "b", "b\n");
    write_file(ws() / "b.txt", "b\n");
    for (const std::string& file : test::nul_paths()) {
        for (const std::string& action : {"CREATE_FILE", "DELETE_FILE", "REPLACE_RANGE"}) {
            EXPECT_EQ(error_of(patch({block(file, action, "1 1", {"pwn"})})), "Path escapes workspace root: " + file)
                << action << " " << file;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);  // ws, outside
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");
    EXPECT_EQ(read_file(ws() / "src" / "b"), "b\n");
    EXPECT_EQ(read_file(ws() / "b.txt"), "b\n");
}

}  // namespace
}  // namespace irvo::codeedit
