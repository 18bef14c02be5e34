// Real trees with awkward names and sizes: a path far longer than an index entry, names holding a
// line feed, a backslash or bytes that are not UTF-8, a link that leads out of the workspace, and
// a file over the read's cap.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

// Wraps the workspace operations so that each test can call them with only a payload: the
// workspace id is filled in and printed lines are captured. Tests compare the answers with the
// files on disk and with the rows of the index.
class AwkwardTree : public WorkspaceTest {
protected:
    // The answer leaves through the captured variable because printed_lines returns the lines, not
    // the operation's result. Exceptions are not caught here; the tests that wrap these calls in
    // http_error depend on that.
    template <typename Operation>
    Json quietly(Operation operation) {
        Json answer;
        printed_lines([&] { answer = operation(); });
        return answer;
    }
    Json index() {
        return quietly([&] { return index_code_workspace(ws()); });
    }
    Json read(const Json& payload) {
        return quietly([&] { return read_code_workspace_file(ws(), payload); });
    }
    Json write(const Json& payload) {
        return quietly([&] { return write_code_workspace_file(ws(), payload); });
    }
    Json remove(const Json& payload) {
        return quietly([&] { return delete_code_workspace_file(ws(), payload); });
    }
    // Counts the rows with exactly this path, which reveals a write that adds a second row instead
    // of replacing the first.
    std::int64_t rows_of(const std::string& path) {
        return run("SELECT count(*) FROM workspace_file_index WHERE workspace_id = $1 AND path = $2", ws(), path)[0][0]
            .as<std::int64_t>();
    }
};

TEST_F(AwkwardTree, APathLongerThanAnIndexEntryIsIndexedReadAndWritten) {
    std::string deep;  // 15 nested folders of 200 letters that do not compress: about 3 kB of path
    // A fixed seed gives the same path in every run. It is not reset between folders, so their
    // names differ, and being unsigned it wraps around without undefined behaviour.
    std::uint32_t seed = 7;
    for (int i = 0; i < 15; ++i) {
        // The letter comes from the upper bits, since the low bits of such a generator repeat
        // quickly. Seed 7 shifted by 16 is 0 and gives 'a'; the next seed, 3429651764, gives
        // 52332, and 52332 % 26 = 20 is 'u'.
        for (int j = 0; j < 200; ++j, seed = seed * 1103515245 + 12345)
            deep += static_cast<char>('a' + (seed >> 16) % 26);
        deep += "/";
    }
    // 15 * 201 + 8 = 3023 bytes in all. Each folder name stays below the usual Linux limit of 255
    // bytes, and the path leaves room for the root within 4096.
    deep += "deep.txt";
    write_file(root() / deep, "deep\n");
    write_file(root() / "near.txt", "near\n");

    EXPECT_EQ(index()["file_count"], 2);
    EXPECT_EQ(index_row(deep)->first, "deep\n");
    EXPECT_EQ(read({{"path", deep}})["text"], "deep\n");
    EXPECT_EQ(write({{"path", deep}, {"content", "deeper\n"}})["ok"], true);
    // No index run lies between the write and this check: the write itself has to refresh the row.
    EXPECT_EQ(index_row(deep)->first, "deeper\n");
    EXPECT_EQ(rows_of(deep), 1);
    // A second run replaces the rows instead of adding to them.
    EXPECT_EQ(index()["file_count"], 2);
    EXPECT_EQ(run("SELECT count(*) FROM workspace_file_index WHERE workspace_id = $1", ws())[0][0].as<int>(), 2);
    EXPECT_EQ(index_row(deep)->first, "deeper\n");
}

TEST_F(AwkwardTree, SearchAndFindNameEveryFileSoThatTheReadFindsItBack) {
    write_file(root() / "new\nline.txt", "needle in a line feed name\n");
    write_file(root() / "back\\slash.txt", "needle in a backslash name\n");
    write_file(root() / "caf\xe9.txt", "needle in a latin-1 name\n");
    write_file(root() / "d\xe9j\xe0" / "inner.txt", "needle below a latin-1 folder\n");
    write_file(root() / "plain.txt", "a:needle:b\r\n");

    const Json answer = quietly([&] { return search_code_workspace(ws(), {{"query", "needle"}}); });
    std::vector<std::string> paths;
    for (const Json& hit : answer["hits"]) {
        paths.push_back(hit["path"]);
        // Each path is handed back to the read exactly as the search gave it, so a path that was
        // escaped, cut or altered would fail here.
        EXPECT_NE(read({{"path", hit["path"]}})["text"].get<std::string>().find("needle"), std::string::npos)
            << hit["path"];
    }
    std::sort(paths.begin(), paths.end());
    // Five files contain the word, but the two whose paths hold bytes that are not UTF-8 do not
    // appear: a JSON string is UTF-8 and could not carry those names unchanged.
    EXPECT_EQ(paths, (std::vector<std::string>{"back\\slash.txt", "new\nline.txt", "plain.txt"}));
    for (const Json& hit : answer["hits"]) {
        if (hit["path"] == "plain.txt") {
            // Lines and columns count from 1, so the word after "a:" starts at column 3. The text
            // keeps its own colons and loses the CR LF.
            EXPECT_EQ(hit, Json({{"path", "plain.txt"}, {"line", 1}, {"col", 3}, {"text", "a:needle:b"}}));
        }
    }

    // The index and find name them the same way.
    index();
    EXPECT_EQ(index_row("back\\slash.txt")->first, "needle in a backslash name\n");
    EXPECT_EQ(index_row("new\nline.txt")->first, "needle in a line feed name\n");
    const Json found = quietly([&] { return find_code_workspace_files(ws(), {{"filename", "slash"}}); });
    EXPECT_EQ(found["files"], Json({"back\\slash.txt"}));
}

TEST_F(AwkwardTree, ANameHoldingABackslashIsReadWrittenAndDeletedAsThatName) {
    write_file(root() / "back\\slash.txt", "one\ntwo\n");
    write_file(root() / "src" / "app" / "main.c", "main\n");

    const Json whole = read({{"path", "back\\slash.txt"}});
    EXPECT_EQ(whole["path"], "back\\slash.txt");
    EXPECT_EQ(whole["text"], "one\ntwo\n");
    EXPECT_EQ(write({{"path", "back\\slash.txt"}, {"start_line", 2}, {"end_line", 2}, {"content", "TWO"}}),
              Json({{"ok", true}, {"workspace_id", ws()}, {"path", "back\\slash.txt"}, {"bytes_written", 8}}));
    EXPECT_EQ(read_file(root() / "back\\slash.txt"), "one\nTWO\n");
    EXPECT_EQ(index_row("back\\slash.txt")->first, "one\nTWO\n");
    EXPECT_FALSE(fs::exists(root() / "back"));

    // Where no such name exists, "\" still separates folders.
    EXPECT_EQ(read({{"path", "src\\app\\main.c"}})["path"], "src/app/main.c");
    // The write has no file of that exact name to go by, so it takes the backslash as a separator
    // and creates the missing folder "new".
    EXPECT_EQ(write({{"path", "new\\name.txt"}, {"content", "n"}})["path"], "new/name.txt");
    EXPECT_EQ(read_file(root() / "new" / "name.txt"), "n");

    EXPECT_EQ(remove({{"path", "back\\slash.txt"}}),
              Json({{"ok", true}, {"workspace_id", ws()}, {"path", "back\\slash.txt"}, {"deleted", true}}));
    EXPECT_FALSE(fs::exists(root() / "back\\slash.txt"));
}

TEST_F(AwkwardTree, DeleteRemovesALinkThatLeadsOutsideButNeverWhatItLeadsTo) {
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_directory_symlink(outside(), root() / "out");
    // A link may be created without its target existing, which gives a name that is present in the
    // folder but leads nowhere.
    fs::create_symlink(outside() / "missing.txt", root() / "dangling.txt");
    const auto escapes = std::make_pair(400, std::string("path escapes workspace root"));

    EXPECT_EQ(http_error([&] { read({{"path", "leak.txt"}}); }), escapes);
    EXPECT_EQ(http_error([&] { write({{"path", "leak.txt"}, {"content", "x"}}); }), escapes);
    // Here the link is a folder on the way and not the last name, so the delete would reach the
    // outside file itself and is refused.
    EXPECT_EQ(http_error([&] { remove({{"path", "out/secret.txt"}}); }), escapes);
    // A link to a folder counts as a folder, and a link without a target as a missing file. Both
    // come back as an answer with ok false, not as an HTTP error.
    EXPECT_EQ(remove({{"path", "out"}}), Json({{"ok", false}, {"error", "Cannot delete directory: out"}}));
    EXPECT_EQ(remove({{"path", "dangling.txt"}}), Json({{"ok", false}, {"error", "File not found: dangling.txt"}}));

    EXPECT_EQ(remove({{"path", "leak.txt"}}),
              Json({{"ok", true}, {"workspace_id", ws()}, {"path", "leak.txt"}, {"deleted", true}}));
    EXPECT_FALSE(fs::is_symlink(root() / "leak.txt"));
    // Shows that both the refused write and the successful delete left the target's content alone.
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret\n");
    EXPECT_TRUE(fs::is_symlink(root() / "out"));
}

TEST_F(AwkwardTree, AWindowOfAFileOverTheReadCapIsReadAsAStream) {
    // The first line ends with a CR LF cut between the first two 64 KiB blocks; a lone CR and a
    // byte that is not UTF-8 follow; filler lines carry the file over the cap.
    std::string text = std::string(65535, 'x') + "\r\nsecond\rthird\ncaf\xe9\n";
    std::int64_t lines = 4;
    // Starts at 4 for the lines above and adds one for each filler, until the text is larger than
    // the cap.
    for (int i = 0; text.size() <= kMaxFileBytes; ++i, ++lines) text += "filler " + std::to_string(i) + "\n";
    text += "last";
    ++lines;
    write_file(root() / "big.log", text);

    const Json middle = read({{"path", "big.log"}, {"start_line", 2}, {"end_line", 4}});
    // CR LF and lone CR both end a line and come back as "\n", the stray byte becomes U+FFFD, and
    // the window's last line comes without its line end. total_lines still covers the whole file.
    EXPECT_EQ(middle, Json({{"ok", true},
                            {"workspace_id", ws()},
                            {"path", "big.log"},
                            {"start_line", 2},
                            {"end_line", 4},
                            {"total_lines", lines},
                            {"text", "second\nthird\ncaf\uFFFD"}}));
    EXPECT_EQ(read({{"path", "big.log"}, {"start_line", 1}, {"end_line", 1}})["text"], std::string(65535, 'x'));
    const Json tail = read({{"path", "big.log"}, {"start_line", lines - 1}});
    // With n fillers the file has 4 + n + 1 lines, so the last filler, number n - 1, is lines - 6
    // and stands on line lines - 1. The final "last" counts as a line although no line feed
    // follows it.
    EXPECT_EQ(tail["text"], "filler " + std::to_string(lines - 6) + "\nlast");
    EXPECT_EQ(tail["end_line"], lines);
    // An end of -1 leaves out the last line, so this window holds just one filler, and the answer
    // repeats the -1 instead of the line it stands for.
    const Json back = read({{"path", "big.log"}, {"start_line", lines - 1}, {"end_line", -1}});
    EXPECT_EQ(back["text"], "filler " + std::to_string(lines - 6));
    EXPECT_EQ(back["end_line"], -1);

    // A window as large as the file, and the whole file, stay refused.
    EXPECT_EQ(http_error([&] { read({{"path", "big.log"}, {"start_line", "abc"}}); }).first, 400);
    EXPECT_EQ(http_error([&] { read({{"path", "big.log"}, {"start_line", 1}}); }).first, 400);
    EXPECT_EQ(http_error([&] { read({{"path", "big.log"}}); }).first, 400);
}

}  // namespace
}  // namespace irvo::workspaces::test
