/*
 * Writes and deletes workspace files by direct calls and checks the answers against the disk, the
 * printed lines and the index row. A write replaces the whole file, or a line range when both ends
 * are given; a range write takes its base text from the index row while that row matches the file,
 * else from the disk. Bad payloads throw an HttpError, while a range that cannot be applied comes
 * back as a record with ok false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/utf16_bytes.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

class FileWrite : public WorkspaceTest {
protected:
    // Captures what the write prints. `lines`, when given, is replaced by this call's output, not
    // appended to; when the write throws, it keeps what it held, since the assignment is not
    // reached.
    Json write(const Json& payload, std::vector<std::string>* lines = nullptr) {
        Json answer;
        const auto printed = printed_lines([&] { answer = write_code_workspace_file(ws(), payload); });
        if (lines != nullptr) *lines = printed;
        return answer;
    }
};

// An empty `path` gives way to `file_path`, backslashes become slashes, and missing folders are
// made. The value bytes_written counts characters: "é" takes two bytes in UTF-8 and is reported as
// 1, and the row's size_bytes holds the same count.
TEST_F(FileWrite, WholeFilesMakeFoldersAndKeepTheRowCurrent) {
    std::vector<std::string> lines;
    const Json answer = write({{"path", ""}, {"file_path", "src\\new\\é.txt"}, {"content", "é"}}, &lines);
    EXPECT_EQ(answer, Json({{"ok", true}, {"workspace_id", ws()}, {"path", "src/new/é.txt"}, {"bytes_written", 1}}));
    EXPECT_EQ(read_file(root() / "src" / "new" / "é.txt"), "é");
    EXPECT_EQ(lines, (std::vector<std::string>{"[CODE PACK] Wrote file: src/new/é.txt (1 chars)",
                                               "[INDEX UPDATE] Updated index + content for src/new/é.txt"}));
    EXPECT_EQ(index_row("src/new/é.txt"), std::make_pair(std::optional<std::string>("é"), std::int64_t{1}));

    // The row serves the next read; CR LF reaches the disk as written.
    write({{"filename", "crlf.txt"}, {"content", "a\r\nb"}});
    EXPECT_EQ(read_file(root() / "crlf.txt"), "a\r\nb");
    printed_lines([&] { EXPECT_EQ(read_code_workspace_file(ws(), {{"path", "crlf.txt"}})["text"], "a\r\nb"); });

    EXPECT_EQ(write({{"path", "crlf.txt"}, {"content", ""}})["bytes_written"], 0);
    EXPECT_EQ(read_file(root() / "crlf.txt"), "");

    // Only start_line: the whole file.
    write({{"path", "crlf.txt"}, {"content", "whole"}, {"start_line", 2}});
    EXPECT_EQ(read_file(root() / "crlf.txt"), "whole");

    // NUL cannot be stored in the row: the file is written, the row is not.
    EXPECT_EQ(write({{"path", "nul.txt"}, {"content", std::string("a\0b", 3)}}, &lines)["ok"], true);
    EXPECT_EQ(read_file(root() / "nul.txt"), std::string("a\0b", 3));
    EXPECT_EQ(lines[1].rfind("[INDEX UPDATE] Failed: ", 0), 0U);
}

TEST_F(FileWrite, LineRanges) {
    const struct {
        std::string before;
        int start, end;
        std::string content, after;
    } cases[] = {
        {"a\nb\nc", 2, 2, "X", "a\nX\nc"},     {"a\nb\n", 3, 3, "c", "a\nb\nc"}, {"a\nb\nc", 2, 99, "X", "a\nX"},
        {"a\nb\nc", 2, 2, "X\n", "a\nX\n\nc"}, {"a\nb\nc", 1, 2, "", "\nc"},     {"a\r\nb\r\nc", 2, 2, "X", "a\nX\nc"},
        {"a\fb\nc", 2, 2, "X", "a\fb\nX"},  // a form feed ends no line
    };
    for (const auto& c : cases) {
        write_file(root() / "f.txt", c.before);
        std::vector<std::string> lines;
        const Json answer =
            write({{"path", "f.txt"}, {"content", c.content}, {"start_line", c.start}, {"end_line", c.end}}, &lines);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(read_file(root() / "f.txt"), c.after) << c.before;
        EXPECT_EQ(lines[0], "[WRITE] Disk read for f.txt (mtime mismatch)");
    }
    // The last case left two lines and a row that matches the file, so this write starts from the
    // row, and its end of 99 is printed as 2.
    std::vector<std::string> lines;
    write({{"path", "f.txt"}, {"content", "Y"}, {"start_line", 1}, {"end_line", 99}}, &lines);
    EXPECT_EQ(lines[0], "[WRITE] DB cache for f.txt");
    EXPECT_EQ(lines[1], "[WRITE] Line replace 1-2 in f.txt");
    EXPECT_EQ(read_file(root() / "f.txt"), "Y");

    // A change on disk of the same size within the same second is not edited from the stale row.
    write({{"path", "f.txt"}, {"content", "Y\nY"}});
    write_file(root() / "f.txt", "Z\nZ");
    // The file gets the row's whole second and then one nanosecond more: size and second equal the
    // row's, and the finer part of the time is what differs. An edit from the stale row would give
    // "Y\nW" and lose the change.
    const auto second =
        run("SELECT mtime_epoch FROM workspace_file_index WHERE path = 'f.txt'")[0][0].as<std::int64_t>();
    set_mtime(root() / "f.txt", second);
    fs::last_write_time(root() / "f.txt", fs::last_write_time(root() / "f.txt") + std::chrono::nanoseconds(1));
    write({{"path", "f.txt"}, {"content", "W"}, {"start_line", 2}, {"end_line", 2}}, &lines);
    EXPECT_EQ(lines[0], "[WRITE] Disk read for f.txt (mtime mismatch)");
    EXPECT_EQ(read_file(root() / "f.txt"), "Z\nW");
}

// A range write rewrites the whole file: one that is not UTF-8 text is refused and left as it is,
// also when the index row (whose text holds U+FFFD for the bytes) still matches the file.
TEST_F(FileWrite, RangeWritesKeepBytesThatAreNotUtf8) {
    const std::string latin1 = "caf\xe9\nb\n";
    write_file(root() / "latin1.txt", latin1);
    printed_lines([&] { index_code_workspace(ws()); });
    ASSERT_EQ(index_row("latin1.txt")->first, std::optional<std::string>("caf\uFFFD\nb\n"));
    const Json answer = write({{"path", "latin1.txt"}, {"content", "X"}, {"start_line", 2}, {"end_line", 2}});
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind("Line replacement failed: ", 0), 0U) << answer.dump();
    EXPECT_EQ(read_file(root() / "latin1.txt"), latin1);

    // A file that really holds U+FFFD is UTF-8 text and is edited.
    write_file(root() / "marks.txt", "\uFFFD\nb");
    EXPECT_EQ(write({{"path", "marks.txt"}, {"content", "X"}, {"start_line", 2}, {"end_line", 2}})["ok"], true);
    EXPECT_EQ(read_file(root() / "marks.txt"), "\uFFFD\nX");
}

// The byte-order mark is the file's encoding, never its text: every write keeps the mark the file
// had, whatever lines it changes and whether its base is the file or a current index row; the row
// it stores and every read (from the row or from the disk) give the text without the mark.
TEST_F(FileWrite, WritesKeepTheByteOrderMarkAndReadsNeverShowIt) {
    const std::string mark = "\xEF\xBB\xBF";
    const auto range = [](int start, int end, const std::string& content) {
        return Json{{"content", content}, {"start_line", start}, {"end_line", end}};
    };
    const auto whole = [](const std::string& content) { return Json{{"content", content}}; };
    const struct {
        std::string name, before;
        bool indexed;  // a full index stores the row first, so a range write takes its base from it
        Json write;
        std::string after;
    } cases[] = {
        {"line 1", mark + "a\nb\n", false, range(1, 1, "X"), mark + "X\nb\n"},
        {"line 1 from the row", mark + "a\nb\n", true, range(1, 1, "X"), mark + "X\nb\n"},
        {"line 2", mark + "a\nb\n", false, range(2, 2, "X"), mark + "a\nX\n"},
        {"line 2 from the row", mark + "a\nb\n", true, range(2, 2, "X"), mark + "a\nX\n"},
        {"every line, CR LF", mark + "a\r\nb\r\n", false, range(1, 9, "X"), mark + "X"},
        {"content that brings its own mark", mark + "a\nb\n", false, range(1, 1, mark + "X"), mark + "X\nb\n"},
        {"the whole file", mark + "a\n", false, whole("X\n"), mark + "X\n"},
        {"the whole file, emptied", mark + "a\n", true, whole(""), mark},
        {"the whole file, content with a mark", mark + "a\n", false, whole(mark + "X"), mark + "X"},
        {"no mark, line 1", "a\nb\n", false, range(1, 1, "X"), "X\nb\n"},
        {"no mark, line 1 from the row", "a\nb\n", true, range(1, 1, "X"), "X\nb\n"},
        {"no mark, the whole file", "a\n", false, whole("X"), "X"},
        {"no mark, content with a mark", "a\n", false, whole(mark + "X"), mark + "X"},
        {"a new file", "", false, whole("X"), "X"},
    };
    for (const auto& c : cases) {
        // The old file and rows go first, so no case is served by what the one before it left; an
        // empty `before` then means that no file exists. Indexing follows because it reads the
        // file just written.
        fs::remove(root() / "f.txt");
        run("DELETE FROM workspace_file_index WHERE workspace_id = $1", ws());
        if (!c.before.empty()) write_file(root() / "f.txt", c.before);
        if (c.indexed) printed_lines([&] { index_code_workspace(ws()); });
        Json payload = c.write;
        payload["path"] = "f.txt";
        std::vector<std::string> lines;
        const Json answer = write(payload, &lines);
        ASSERT_EQ(answer["ok"], true) << c.name << ": " << answer.dump();
        if (c.indexed && payload.contains("start_line")) {
            EXPECT_EQ(lines[0], "[WRITE] DB cache for f.txt") << c.name;
        }
        EXPECT_EQ(read_file(root() / "f.txt"), c.after) << c.name;

        const std::string text = c.after.starts_with(mark) ? c.after.substr(mark.size()) : c.after;
        // A range write rewrote the whole file and counts it, its mark as one character; a whole
        // write counts the content it was given.
        const std::size_t written =
            payload.contains("start_line") ? cp_length(c.after) : cp_length(payload["content"].get<std::string>());
        EXPECT_EQ(answer["bytes_written"], written) << c.name;
        EXPECT_EQ(index_row("f.txt"),
                  std::make_pair(std::optional<std::string>(text), static_cast<std::int64_t>(cp_length(text))))
            << c.name;
        // The row is read first and then deleted, so the second read has to go to the disk.
        // Neither may report external_changes: the mark alone is no difference.
        for (const bool from_row : {true, false}) {
            if (!from_row) run("DELETE FROM workspace_file_index WHERE workspace_id = $1", ws());
            printed_lines([&] {
                const Json read = read_code_workspace_file(ws(), {{"path", "f.txt"}});
                EXPECT_EQ(read["text"], text) << c.name << (from_row ? ", from the row" : ", from the disk");
                EXPECT_FALSE(read.contains("external_changes")) << c.name;
            });
        }
    }

    // A row that holds the mark in its text (as an earlier write stored it) serves no longer: the
    // read takes the file again and shows no mark.
    write_file(root() / "old.txt", mark + "a\n");
    printed_lines([&] { read_code_workspace_file(ws(), {{"path", "old.txt"}}); });
    // The read above stored the row, and this changes its content alone, so it is the mark in the
    // text, not the time or size, that must make the next read miss.
    run("UPDATE workspace_file_index SET content = $1 WHERE workspace_id = $2 AND path = 'old.txt'", mark + "a\n",
        ws());
    Json read;
    const std::vector<std::string> lines = printed_lines([&] {
        read = read_code_workspace_file(ws(), {{"path", "old.txt"}});
    });
    EXPECT_EQ(read["text"], "a\n");
    EXPECT_FALSE(read.contains("external_changes")) << read.dump();
    EXPECT_EQ(lines[0], "[CODE PACK] Cache MISS for old.txt - reading from disk");
    EXPECT_EQ(index_row("old.txt")->first, std::optional<std::string>("a\n"));

    // The mark counts toward the file's size limit.
    write_file(root() / "big.txt", mark);
    // The mark adds three bytes: content of the limit less 2 is one byte too many, and content of
    // the limit less 3 fits exactly.
    EXPECT_EQ(http_error([&] {
                  write({{"path", "big.txt"}, {"content", std::string(kMaxFileBytes - 2, 'x')}});
              }),
              std::make_pair(
                  400, "content with the file's byte-order mark is too large: " + std::to_string(kMaxFileBytes + 1) +
                           " bytes (the limit is " + std::to_string(kMaxFileBytes) + ")"));
    EXPECT_EQ(write({{"path", "big.txt"}, {"content", std::string(kMaxFileBytes - 3, 'x')}})["ok"], true);
    EXPECT_EQ(fs::file_size(root() / "big.txt"), kMaxFileBytes);
}

// A range write rewrites the whole file as UTF-8: a UTF-16 file is refused in plain words and left
// as it is, also when its row (UTF-8 text) is current; a whole write replaces it with UTF-8 text.
TEST_F(FileWrite, RangeWritesRefuseUtf16Files) {
    for (const bool big_endian : {false, true}) {
        const std::string utf16 = irvo::test::utf16_text("a\nb\n", big_endian);
        write_file(root() / "utf16.txt", utf16);
        // Tried before and after a full index of this file: a current row would offer text that
        // can be edited, yet the encoding on disk decides.
        for (const bool indexed : {false, true}) {
            if (indexed) printed_lines([&] { index_code_workspace(ws()); });
            const Json answer = write({{"path", "utf16.txt"}, {"content", "X"}, {"start_line", 1}, {"end_line", 1}});
            EXPECT_EQ(answer, Json({{"ok", false},
                                    {"error",
                                     "Line replacement failed: utf16.txt is a UTF-16 file: UTF-16 and UTF-32 files "
                                     "are not written in part, only replaced whole"}}));
            EXPECT_EQ(read_file(root() / "utf16.txt"), utf16);
        }
    }
    EXPECT_EQ(write({{"path", "utf16.txt"}, {"content", "X\n"}})["ok"], true);
    EXPECT_EQ(read_file(root() / "utf16.txt"), "X\n");
}

TEST_F(FileWrite, RefusalsAndRecords) {
    write_file(root() / "two.txt", "a\nb\n");
    const std::string before = "a\nb\n";
    // Blanks in `path` do not fall back to `file_path` the way an empty string does. Content is
    // required for a range too, null counts as missing, and a number is not turned into text.
    const std::pair<Json, std::string> refused[] = {
        {{{"path", "   "}, {"file_path", "x.txt"}, {"content", "x"}}, "path is required"},
        {{{"path", "x.txt"}, {"start_line", 1}, {"end_line", 1}}, "content is required"},
        {{{"path", "x.txt"}, {"content", nullptr}}, "content is required"},
        {{{"path", "two.txt"}, {"content", 5}}, "content must be a string"},
    };
    for (const auto& [payload, detail] : refused) {
        EXPECT_EQ(http_error([&] { write(payload); }), std::make_pair(400, detail)) << payload.dump();
    }
    EXPECT_EQ(http_error([&] {
                  write({{"path", "big.txt"}, {"content", std::string(kMaxFileBytes + 1, 'x')}});
              }).first,
              400);
    EXPECT_FALSE(fs::exists(root() / "big.txt"));

    const auto range = [&](const std::string& path, Json start, Json end) {
        return write({{"path", path}, {"content", "X"}, {"start_line", start}, {"end_line", end}});
    };
    // The line end after b opens an empty third line, so 3 is still a valid start and 4 is the
    // first that is not.
    EXPECT_EQ(range("two.txt", 4, 4), Json({{"ok", false},
                                            {"error", "Invalid line range: 4-4 (file has 3 lines)"},
                                            {"path", "two.txt"},
                                            {"total_lines", 3}}));
    for (const auto& [start, end] : std::vector<std::pair<int, int>>{{0, 1}, {-2, 1}, {3, 2}}) {
        EXPECT_EQ(range("two.txt", start, end)["error"].get<std::string>().rfind("Invalid line range: ", 0), 0U);
    }
    // Line numbers given as text are refused, not converted.
    EXPECT_EQ(range("two.txt", "1", "2")["error"].get<std::string>().rfind("Line replacement failed: ", 0), 0U);
    EXPECT_EQ(read_file(root() / "two.txt"), before);

    EXPECT_EQ(range("deep/new/x.txt", 1, 1),
              Json({{"ok", false}, {"error", "File not found: deep/new/x.txt"}, {"path", "deep/new/x.txt"}}));
    // The parent folders are made before the missing file is reported, so a refused range write
    // can leave new folders behind.
    EXPECT_TRUE(fs::is_directory(root() / "deep" / "new"));

    fs::create_directories(root() / "folder");
    EXPECT_EQ(range("folder", 1, 1)["error"].get<std::string>().rfind("Line replacement failed: ", 0), 0U);
    // The same folder gives a record for a range write and a thrown 500 for a whole one.
    const auto [status, detail] = http_error([&] { write({{"path", "folder"}, {"content", "x"}}); });
    EXPECT_EQ(status, 500);
    EXPECT_EQ(detail.rfind("write failed: ", 0), 0U);
    // Opening a FIFO for reading normally blocks until a writer comes, so a range write that tried
    // it would hang the test.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(range("pipe", 1, 1)["error"].get<std::string>().rfind("Line replacement failed: ", 0), 0U);
}

// Deletion acts on the name itself: a link to a file is removed and its target stays, while a
// folder, a link to a folder and the root are refused. The error shows the cleaned-up name, so
// "//" appears as empty. A missing file gives a record, not an exception.
TEST_F(FileWrite, Delete) {
    write_file(root() / "src" / "a.c", "a");
    write_file(root() / "b.c", "b");
    fs::create_symlink("src/a.c", root() / "alias.c");
    fs::create_directory_symlink(root() / "src", root() / "srclink");
    std::vector<std::string> lines;
    Json answer;
    lines = printed_lines([&] { answer = delete_code_workspace_file(ws(), {{"path", ""}, {"file_path", "b.c"}}); });
    EXPECT_EQ(answer, Json({{"ok", true}, {"workspace_id", ws()}, {"path", "b.c"}, {"deleted", true}}));
    EXPECT_EQ(lines, std::vector<std::string>{"[CODE PACK] Deleted file: b.c"});
    EXPECT_EQ(delete_code_workspace_file(ws(), {{"path", "b.c"}}),
              Json({{"ok", false}, {"error", "File not found: b.c"}}));

    printed_lines([&] { delete_code_workspace_file(ws(), {{"path", "alias.c"}}); });
    EXPECT_FALSE(fs::is_symlink(root() / "alias.c"));
    EXPECT_EQ(read_file(root() / "src" / "a.c"), "a");

    for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
             {"src", "src"}, {"srclink", "srclink"}, {".", "."}, {"//", ""}}) {
        EXPECT_EQ(delete_code_workspace_file(ws(), {{"path", name}}),
                  Json({{"ok", false}, {"error", "Cannot delete directory: " + shown}}));
    }
    // Delete accepts `path` and `file_path` but not `filename`, which a write does take.
    EXPECT_EQ(http_error([&] {
                  delete_code_workspace_file(ws(), {{"filename", "src/a.c"}});
              }),
              std::make_pair(400, std::string("path is required")));
    EXPECT_TRUE(fs::exists(root() / "src" / "a.c"));
}

}  // namespace
}  // namespace irvo::workspaces::test
