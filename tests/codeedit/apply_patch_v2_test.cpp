/*
 * Runs apply_patch_v2 on real files in a temporary workspace and checks both the JSON it returns
 * and the bytes left on disk. The tests build patch texts with block and patch and send them
 * through the fixture. Three kinds of failure are kept apart: malformed text is refused before any
 * block is carried out, a block that cannot be applied comes back as an "error" with earlier
 * blocks kept, and a file system failure is thrown, also with earlier blocks kept. One test takes
 * diff and git as its reference, so both programs must be installed where the tests run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "common/process/process.h"
#include "common/text/split_join.h"
#include "tests/support/file_text.h"
#include "tests/support/nul_paths.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utf16_bytes.h"

namespace irvo::codeedit {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// One block of a patch; `content` lines are joined with line feeds.
std::string block(const std::string& file, const std::string& action, const std::string& target = "",
                  const std::vector<std::string>& content = {}) {
    // The blank after "TARGET:" is written even when the target is empty, because the parser
    // refuses a bare "TARGET:" line. Empty content leaves END_FILE directly under CONTENT:, which
    // REPLACE_RANGE takes as a plain deletion of the range.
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
    // Both folders must exist before a test body runs: apply_patch_v2 throws when its root is
    // missing, and the links made by the escape test need a real folder to point to.
    void SetUp() override {
        fs::create_directories(ws());
        fs::create_directories(outside());
        // This is the sole entry of the outside folder. NoPathLeavesTheWorkspace counts the
        // entries there and expects exactly one, so another file added here would break that
        // count.
        write_file(outside() / "secret.txt", "secret\n");
    }

    fs::path ws() const { return folder_.path() / "ws"; }
    // Being a sibling of ws, it can be reached from the workspace as "../outside", which the
    // relative link in the escape test depends on.
    fs::path outside() const { return folder_.path() / "outside"; }

    Json apply(const std::string& text) { return apply_patch_v2(ws().string(), text); }
    // A successful result has no "error" key, so the default "(applied)" is what tells success
    // from failure in a single string comparison.
    std::string error_of(const std::string& text) { return apply(text).value("error", std::string("(applied)")); }

    // gtest constructs a new fixture object for each test, so every test gets its own folder and
    // none depends on files another one left.
    test::TempFolder folder_;
};

// The whole text is parsed before the first block runs. Two of the cases place a complete, valid
// deletion of a.txt ahead of the faulty block, and the file must still be there at the end.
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
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET:\nCONTENT:\nEND_FILE",
         "Expected 'TARGET: ' after ACTION for a.txt."},
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET: \n\nCONTENT:\nEND_FILE",
         "Expected 'CONTENT:' for a.txt."},
        {"PATCH_V2\nFILE: a.txt\nACTION: DELETE_FILE\nTARGET: \nCONTENT:\nx\n END_FILE x",
         "Missing 'END_FILE' terminator for a.txt."},
        {patch({good, good, "FILE: b\nACTION: X\n"}), "Expected 'TARGET: ' after ACTION for b."},
    };
    for (const auto& c : cases) {
        // The complete object is compared, so a refused text must carry nothing besides "ok" and
        // "error", in particular no "changed" list.
        EXPECT_EQ(apply(c.text), (Json{{"ok", false}, {"error", c.error}})) << c.text;
    }
    EXPECT_EQ(read_file(ws() / "a.txt"), "a\n");
    // Blanks around the heading are accepted, and a patch without blocks succeeds with an empty
    // list rather than failing.
    EXPECT_EQ(apply("  PATCH_V2  \n\n \n"), (Json{{"ok", true}, {"changed", Json::array()}}));
}

// Anchor actions work on characters, not lines: inserting X after "b" in "a\nb\nc\n" puts "X\n"
// right behind the b, and the b's own line end follows, giving "a\nbX\n\nc\n". Line feeds at the
// end of the content shrink to one, so X followed by two empty lines inserts just "X\n", while a
// last line of blanks is kept.
TEST_F(PatchV2, LineAndAnchorActions) {
    const std::string abcd = "a\nb\nc\nd\n";
    // Each row gives the file before, the block, the file after and the error, empty on success.
    // Where an error is expected, the file after equals the file before. Occurrences of an anchor
    // are counted without overlap: "aa" is found once in "aaa", so that replacement goes ahead.
    const struct {
        std::string before, block, after, error;
    } cases[] = {
        {abcd, block("f", "REPLACE_RANGE", "2 3", {"X"}), "a\nX\nd\n", ""},
        {abcd, block("f", "REPLACE_RANGE", "2 3"), "a\nd\n", ""},
        {"a\nb\nc", block("f", "REPLACE_RANGE", "3 3", {"C"}), "a\nb\nC\n", ""},
        // Lines end at LF, CR LF or a lone CR, as the workspace read counts them; each kept line keeps
        // its own line end, and new lines take the one the file uses most (LF on a tie).
        {"a\r\nb\rc\n", block("f", "REPLACE_RANGE", "2 2", {"B"}), "a\r\nB\nc\n", ""},
        {"a\r\nb\r\nc\r\n", block("f", "REPLACE_RANGE", "2 2", {"X", "Y"}), "a\r\nX\r\nY\r\nc\r\n", ""},
        {"a\r\nb\r\nc", block("f", "REPLACE_RANGE", "3 3", {"C"}), "a\r\nb\r\nC\r\n", ""},
        {"a\r\nb\r\n", block("f", "INSERT_AFTER", "a", {"X"}), "aX\r\n\r\nb\r\n", ""},
        {"a\r\nfoo\r\n", block("f", "REPLACE_ANCHOR", "foo", {"bar", "baz"}), "a\r\nbar\r\nbaz\r\n\r\n", ""},
        {"a\rb\rc\r", block("f", "REPLACE_RANGE", "2 2", {"B"}), "a\rB\rc\r", ""},
        {"a\nb\nc\r\n", block("f", "REPLACE_RANGE", "3 3", {"C"}), "a\nb\nC\n", ""},
        // A form feed, vertical tab, U+001C, U+0085 or U+2028 is part of its line, in the file and
        // in the patch's content.
        {"a\fb\nc\n", block("f", "REPLACE_RANGE", "2 2", {"B"}), "a\fb\nB\n", ""},
        {"s = 'x\u2028y';\nz\n", block("f", "REPLACE_RANGE", "2 2", {"Z"}), "s = 'x\u2028y';\nZ\n", ""},
        {"a\vb\x1c"
         "c\u0085d\nz\n",
         block("f", "REPLACE_RANGE", "2 2", {"q = '\u2028\f\u2029';"}),
         "a\vb\x1c"
         "c\u0085d\nq = '\u2028\f\u2029';\n",
         ""},
        // The byte-order mark is no part of the text an edit sees: it stays whatever lines change.
        {"\xEF\xBB\xBFx\ny\n", block("f", "REPLACE_RANGE", "2 2", {"Y"}), "\xEF\xBB\xBFx\nY\n", ""},
        {"\xEF\xBB\xBFx\ny\n", block("f", "REPLACE_RANGE", "1 1", {"X"}), "\xEF\xBB\xBFX\ny\n", ""},
        {"\xEF\xBB\xBFx\ny\n", block("f", "REPLACE_RANGE", "1 2"), "\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBFx\ny\n", block("f", "REPLACE_ANCHOR", "x", {"\uFEFFX"}), "\xEF\xBB\xBFX\n\ny\n", ""},
        {"\xEF\xBB\xBFx\n", block("f", "INSERT_AFTER", "\uFEFFx", {"X"}), "\xEF\xBB\xBFx\n",
         "INSERT_AFTER anchor not found in f"},
        {test::utf16_text("x\n", false), block("f", "REPLACE_RANGE", "1 1", {"X"}), test::utf16_text("x\n", false),
         "f is a UTF-16 file: UTF-16 and UTF-32 files are not written in part, only replaced whole"},
        {test::utf16_text("x\n", true), block("f", "INSERT_AFTER", "x", {"X"}), test::utf16_text("x\n", true),
         "f is a UTF-16 file: UTF-16 and UTF-32 files are not written in part, only replaced whole"},
        {abcd, block("f", "REPLACE_RANGE", "0 1"), abcd, "Invalid REPLACE_RANGE lines for f: 0 1"},
        {abcd, block("f", "REPLACE_RANGE", "3 2"), abcd, "Invalid REPLACE_RANGE lines for f: 3 2"},
        {"a\nb\nc\n", block("f", "REPLACE_RANGE", "1 9"), "a\nb\nc\n",
         "REPLACE_RANGE beyond EOF for f: file has 3 lines"},
        {"", block("f", "REPLACE_RANGE", "1 1"), "", "REPLACE_RANGE beyond EOF for f: file has 0 lines"},
        {abcd, block("f", "REPLACE_RANGE", "one two"), abcd, "REPLACE_RANGE TARGET must be integers for f"},
        {abcd, block("f", "REPLACE_RANGE", "2"), abcd, "REPLACE_RANGE TARGET must be: <start_line> <end_line> for f"},
        {abcd, block("f", "REPLACE_RANGE", "1 2 3"), abcd,
         "REPLACE_RANGE TARGET must be: <start_line> <end_line> for f"},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "b", {"X"}), "a\nbX\n\nc\n", ""},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "z", {"X"}), "a\nb\nc\n", "INSERT_AFTER anchor not found in f"},
        {"a\nb\nc\n", block("f", "INSERT_AFTER", "", {"X"}), "a\nb\nc\n",
         "INSERT_AFTER requires a non-empty TARGET anchor for f"},
        {"a\nb\nc\n", block("f", "REPLACE_ANCHOR", "b", {"B"}), "a\nB\n\nc\n", ""},
        {"a\nfoo\n", block("f", "REPLACE_ANCHOR", "  foo  ", {"bar"}), "a\nbar\n\n", ""},
        {"aaa\n", block("f", "REPLACE_ANCHOR", "aa", {"x"}), "x\na\n", ""},
        {"b b\n", block("f", "REPLACE_ANCHOR", "b", {"x"}), "b b\n",
         "REPLACE_ANCHOR requires anchor to appear exactly once in f (found 2)"},
        {"a\n", block("f", "REPLACE_ANCHOR", "b", {"x"}), "a\n",
         "REPLACE_ANCHOR requires anchor to appear exactly once in f (found 0)"},
        {"a\n", block("f", "REPLACE_ANCHOR", " "), "a\n", "REPLACE_ANCHOR requires a non-empty TARGET anchor for f"},
        {"a\n", block("f", "RENAME"), "a\n", "Unsupported ACTION for f: RENAME"},
        {"a\n", block("f", "replace_anchor", "a", {"", ""}), "\n\n", ""},
        {"a\n", block("f", "REPLACE_ANCHOR", "a", {"X", "", ""}), "X\n\n", ""},
        {"a\n", block("f", "REPLACE_ANCHOR", "a", {"  X  ", "  "}), "  X  \n  \n\n", ""},
    };
    for (const auto& c : cases) {
        // The file is written afresh for every row, so rows are independent and can be added or
        // reordered freely.
        write_file(ws() / "f", c.before);
        const Json result = apply(patch({c.block}));
        EXPECT_EQ(result.value("error", std::string()), c.error) << c.block;
        EXPECT_EQ(read_file(ws() / "f"), c.after) << c.block;
    }

    write_file(ws() / "f", abcd);
    // A plus sign and leading zeros are accepted in the line numbers. The "changed" entry shows
    // the parsed values, so "+2 03" is reported as "2 3".
    EXPECT_EQ(apply(patch({block("f", "REPLACE_RANGE", "+2 03", {"X"})})),
              (Json{{"ok", true}, {"changed", {{{"file", "f"}, {"action", "REPLACE_RANGE"}, {"target", "2 3"}}}}}));
}

// Runs a program in `dir` and answers its standard output; exit statuses in `ok_codes` pass.
std::string run_in(const fs::path& dir, const std::vector<std::string>& argv, std::vector<int> ok_codes = {0}) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.working_dir = dir;
    // A program that hangs ends as a failed expectation after a minute instead of blocking the
    // whole test run.
    spec.timeout = std::chrono::seconds(60);
    const ProcessResult run = run_process(spec);
    // The exit code is looked at only when the program ended by itself; a timeout or a failed
    // start is a failure whatever the code says.
    bool ok = run.outcome == ProcessOutcome::Exited;
    if (ok) ok = std::find(ok_codes.begin(), ok_codes.end(), run.exit_code) != ok_codes.end();
    // This expectation does not end the test, so the output is still returned and the caller goes
    // on with whatever was printed.
    EXPECT_TRUE(ok) << argv[0] << " " << run.exit_code << ": " << run.stderr_text << run.error;
    return run.stdout_text;
}

// The hunks of a unified diff as REPLACE_RANGE blocks of the file `f`, last hunk first so that the
// line numbers of the earlier ones still hold: each hunk's old lines give way to its new side.
std::string diff_as_patch_v2(const std::string& diff) {
    std::vector<std::string> blocks;
    // Splitting at line feeds alone keeps a CR, form feed or U+2028 inside its line, as diff and
    // git do. The pieces are views into `diff`, which has to outlive them.
    std::vector<std::string_view> lines = split_on(diff, "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with("@@ -")) continue;
        const std::string header(lines[i]);
        // A unified diff leaves the count out of the header when it is 1, hence the starting value
        // of old_count.
        std::int64_t start = 0, old_count = 1;
        // For "@@ -3,7 +3,7 @@" the comma is at 5 and the space at 7, which gives start 3 and
        // count 7. For "@@ -1 +1,2 @@" the space at 5 comes before the first comma at 8, so that
        // comma belongs to the new side and the count stays 1.
        const std::size_t comma = header.find(',');
        const std::size_t space = header.find(' ', 4);
        start = std::stoll(header.substr(4, std::min(comma, space) - 4));
        if (comma < space) old_count = std::stoll(header.substr(comma + 1, space - comma - 1));
        std::vector<std::string> content;
        std::int64_t old_seen = 0;
        // An empty piece marks the end of the diff, the rest after its last line feed. An empty
        // context line does not stop the loop, since it still holds its leading blank.
        for (++i; i < lines.size() && !lines[i].starts_with("@@ ") && !lines[i].empty(); ++i) {
            if (lines[i].starts_with('-')) ++old_seen;
            if (lines[i].starts_with(' ')) ++old_seen;
            // Context lines go into the content as well, because the range being replaced covers
            // them; leaving them out would delete them from the file.
            if (lines[i].starts_with(' ') || lines[i].starts_with('+')) content.emplace_back(lines[i].substr(1));
        }
        // The inner loop stops on the next hunk's header, and the outer loop's increment would
        // skip it without this step back.
        --i;
        // Guards the conversion itself: if the old lines seen differ from the header's count, the
        // range below would not match the hunk.
        EXPECT_EQ(old_seen, old_count) << header;
        // The range includes its last line, so start 3 with count 7 becomes "3 9". Inserting at
        // the front reverses the order of the hunks.
        blocks.insert(
            blocks.begin(),
            block("f", "REPLACE_RANGE", std::to_string(start) + " " + std::to_string(start + old_count - 1), content));
    }
    return patch(blocks);
}

// Real diffs of real files, made by diff -u and git diff: carried out as PATCH_V2 line ranges, they
// give the file git apply gives, so both count the same lines.
TEST_F(PatchV2, LineRangesCountTheLinesGitCounts) {
    std::string c_source;
    for (int k = 0; k < 30; ++k)
        c_source += "int f" + std::to_string(k) + "(void) { return " + std::to_string(k) + "; }\n\f\n";
    std::string crlf;
    for (int k = 0; k < 20; ++k) crlf += "line " + std::to_string(k) + "\r\n";
    const std::string js = "const sep = '\u2028';\nconst para = 'a\u2029b';\nlet x = 1;\nlet y = 2;\nlet z = 3;\n";
    const struct {
        std::string name, before, after;
        bool git_diff;  // made by git diff --no-index rather than diff -u
    } cases[] = {
        {"form feeds between functions", c_source,
         [&] {
             std::string after = c_source;
             after.replace(after.find("return 4;"), 9, "return 40;");
             after.replace(after.find("int f25"), 7, "static int f25");
             return after;
         }(),
         false},
        {"form feed inside a line", "a\fb\nc\nd\ne\n", "a\fb\nC\nd\ne\n", true},
        {"U+2028 and U+2029 in JS strings", js,
         "const sep = '\u2028';\nconst para = 'a\u2029b';\nlet x = 10;\nlet y = 2;\nlet w = 4;\nlet z = 3;\n", false},
        {"CR LF file", crlf,
         [&] {
             std::string after = crlf;
             after.replace(after.find("line 3\r\n"), 8, "line three\r\nline 3.5\r\n");
             after.replace(after.find("line 17\r\n"), 9, "");
             return after;
         }(),
         true},
        {"CR LF with a form feed and U+0085", "x\f1\r\ny\u0085\r\nz\r\n", "x\f1\r\nY\r\nz\r\n", false},
        {"byte-order mark, vertical tab, U+001C",
         "\xEF\xBB\xBF"
         "a\vb\nc\x1c"
         "d\ne\n",
         "\xEF\xBB\xBF"
         "a\vb\nC\x1c"
         "D\ne\nf\n",
         true},
    };
    const fs::path work = folder_.path() / "diffs";
    for (const auto& c : cases) {
        // Clears the files and the git repository of the previous case.
        fs::remove_all(work);
        write_file(work / "a" / "f", c.before);
        write_file(work / "b" / "f", c.after);
        // Both commands exit with 1 when the files differ, so accepting only 1 also rejects a case
        // whose two sides are equal. With --no-prefix git names the files a/f and b/f just as diff
        // -u does, so -p1 fits either diff.
        const std::string diff =
            c.git_diff ? run_in(work, {"git", "diff", "--no-index", "--no-prefix", "--no-color", "a/f", "b/f"}, {1})
                       : run_in(work, {"diff", "-u", "a/f", "b/f"}, {1});

        write_file(work / "git" / "f", c.before);
        // A repository of its own keeps git from picking up one in a parent folder.
        run_in(work / "git", {"git", "init", "-q"});
        write_file(work / "diff.patch", diff);
        run_in(work / "git", {"git", "apply", "-p1", "--whitespace=nowarn", (work / "diff.patch").string()});
        // The reference has to hold first: if git does not arrive at the expected file, comparing
        // the patch with it proves nothing, so the test ends here.
        ASSERT_EQ(read_file(work / "git" / "f"), c.after) << c.name;

        write_file(ws() / "f", c.before);
        const Json result = apply(diff_as_patch_v2(diff));
        EXPECT_EQ(result["ok"], true) << c.name << ": " << result.dump();
        EXPECT_EQ(read_file(ws() / "f"), c.after) << c.name << "\n" << diff;
    }
}

TEST_F(PatchV2, CreatesAndDeletesFilesBlockByBlock) {
    write_file(ws() / "src" / "a.c", "int a;\n");
    const Json result =
        apply(patch({block("a/b/c.txt", "create_file", "", {"hello"}),
                     block("a/b/c.txt", "INSERT_AFTER", "hello", {" world"}), block("./src//a.c", "DELETE_FILE")}));
    // Actions are reported in upper case even when given in lower case, and paths exactly as
    // written, "./src//a.c" included. Only REPLACE_RANGE is seen to add a "target".
    EXPECT_EQ(result, (Json{{"ok", true},
                            {"changed",
                             {{{"file", "a/b/c.txt"}, {"action", "CREATE_FILE"}},
                              {{"file", "a/b/c.txt"}, {"action", "INSERT_AFTER"}},
                              {{"file", "./src//a.c"}, {"action", "DELETE_FILE"}}}}}));
    // The second block already sees the file the first one made: " world" and its line feed go in
    // behind "hello", ahead of the line feed that was there.
    EXPECT_EQ(read_file(ws() / "a" / "b" / "c.txt"), "hello world\n\n");
    EXPECT_FALSE(fs::exists(ws() / "src" / "a.c"));

    // "a" is the folder made for a/b/c.txt above; creating a file is refused for an existing
    // folder too.
    EXPECT_EQ(error_of(patch({block("a", "CREATE_FILE")})), "CREATE_FILE but already exists: a");
    EXPECT_EQ(error_of(patch({block("gone.txt", "DELETE_FILE")})), "DELETE_FILE but missing: gone.txt");
    // A missing file is reported before the action's name is judged. The same RENAME on an
    // existing file gives "Unsupported ACTION".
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
        {block("a", "DELETE_FILE")},                        // a folder removed as a file
        {block("file/x.txt", "CREATE_FILE")},               // a file where a folder must be
    };
    // Has to exist before the loop, as two of the cases use it. It is empty, yet DELETE_FILE must
    // still not remove it.
    fs::create_directory(ws() / "a");
    for (const auto& c : cases) {
        EXPECT_ANY_THROW(apply(patch({block("before.txt", "CREATE_FILE"), c.block}))) << c.block;
        EXPECT_TRUE(fs::exists(ws() / "before.txt"));
        // Without this the next round's first block would meet an existing file, and that error is
        // returned, not thrown, so the expected exception would not come.
        fs::remove(ws() / "before.txt");
    }
    EXPECT_EQ(read_file(ws() / "bin.dat"), "ok\n\xFF\xFE\n");
    EXPECT_THROW(apply_patch_v2((folder_.path() / "missing").string(), patch({block("x", "CREATE_FILE")})),
                 std::system_error);
}

TEST_F(PatchV2, NoPathLeavesTheWorkspace) {
    write_file(ws() / "inside.txt", "in\n");
    // None of the paths through these links contains "..", so the check on the path's text lets
    // them pass and only following the links shows where they lead. Absolute and relative links,
    // links to folders and to files, and a link whose target does not exist yet are covered.
    fs::create_directory_symlink(outside(), ws() / "out");
    fs::create_directory_symlink("../outside", ws() / "out_rel");
    fs::create_symlink(outside() / "secret.txt", ws() / "secret_link");
    fs::create_symlink(outside() / "new.txt", ws() / "dangling");
    fs::create_symlink("inside.txt", ws() / "alias");

    for (const std::string file : {"out/new.txt", "out_rel/new.txt", "out/deep/er/new.txt", "dangling"}) {
        EXPECT_EQ(error_of(patch({block(file, "CREATE_FILE", "", {"x"})})), "Path escapes workspace root: " + file);
    }
    for (const std::string file : {"secret_link", "out/secret.txt"}) {
        EXPECT_EQ(error_of(patch({block(file, "REPLACE_RANGE", "1 1", {"x"})})),
                  "Path escapes workspace root: " + file);
        EXPECT_EQ(error_of(patch({block(file, "DELETE_FILE")})), "Path escapes workspace root: " + file);
    }
    // One entry means that neither new.txt, directly or through the dangling link, nor the folders
    // of "deep/er" were made outside.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");

    // A link that stays inside is followed for edits; deleting it removes only the link.
    EXPECT_EQ(error_of(patch({block("alias", "REPLACE_RANGE", "1 1", {"IN"})})), "(applied)");
    EXPECT_EQ(read_file(ws() / "inside.txt"), "IN\n");
    EXPECT_EQ(error_of(patch({block("alias", "DELETE_FILE")})), "(applied)");
    // is_symlink looks at the link itself and does not follow it, so this shows that the link is
    // gone while the next check shows its target is not.
    EXPECT_FALSE(fs::is_symlink(ws() / "alias"));
    EXPECT_EQ(read_file(ws() / "inside.txt"), "IN\n");

    // A root that is not an absolute folder path confines nothing.
    for (const std::string root : {"", ".", "ws"}) {
        EXPECT_EQ(apply_patch_v2(root, patch({block("x.txt", "CREATE_FILE")})),
                  (Json{{"ok", false}, {"error", "Path escapes workspace root: x.txt"}}));
    }
    // A relative root would resolve against the process's current folder, so that is where a
    // wrongly created file would turn up.
    EXPECT_FALSE(fs::exists("x.txt"));
    // The root given through a link, or with a trailing "/", is the same folder.
    fs::create_directory_symlink(ws(), folder_.path() / "ws_link");
    EXPECT_EQ(apply_patch_v2((folder_.path() / "ws_link").string() + "/", patch({block("y.txt", "CREATE_FILE")}))["ok"],
              true);
    EXPECT_TRUE(fs::exists(ws() / "y.txt"));
}

TEST_F(PatchV2, PathsHoldingNulAreRefused) {
    write_file(ws() / "src" / "b", "b\n");
    write_file(ws() / "b.txt", "b\n");
    for (const std::string& file : test::nul_paths()) {
        // All three blocks carry the target "1 1", though only REPLACE_RANGE needs it. Each must
        // give an error in the result; a thrown exception would fail the test.
        for (const std::string action : {"CREATE_FILE", "DELETE_FILE", "REPLACE_RANGE"}) {
            std::string shown = file;  // the patch reads "\\" in a path as "/"
            std::replace(shown.begin(), shown.end(), '\\', '/');
            // A ".." part is refused before the path is looked at at all.
            const std::string error = error_of(patch({block(file, action, "1 1", {"pwn"})}));
            EXPECT_TRUE(error == "Path escapes workspace root: " + shown ||
                        error.starts_with("Unsafe or empty FILE path at line "))
                << action << " " << file << ": " << error;
        }
    }
    // Checks the folder above the workspace, where a file created under a misread path could land.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 2);  // ws, outside
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");
    EXPECT_EQ(read_file(ws() / "src" / "b"), "b\n");
    EXPECT_EQ(read_file(ws() / "b.txt"), "b\n");
}

}  // namespace
}  // namespace irvo::codeedit
