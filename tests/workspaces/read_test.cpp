#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/utf16_bytes.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

class FileRead : public WorkspaceTest {
protected:
    Json read(const Json& payload, std::vector<std::string>* lines = nullptr) {
        Json answer;
        const auto printed = printed_lines([&] { answer = read_code_workspace_file(ws(), payload); });
        if (lines != nullptr) *lines = printed;
        return answer;
    }
};

TEST_F(FileRead, WholeReadsAndLineWindows) {
    write_file(root() / "three.txt", "a\nb\nc");
    write_file(root() / "two.txt", "a\nb\n");
    write_file(root() / "empty.txt", "");
    write_file(root() / "feeds.txt", "a\fb\u2028c\n");

    const Json whole = read({{"path", "two.txt"}});
    EXPECT_EQ(whole, Json({{"ok", true},
                           {"workspace_id", ws()},
                           {"path", "two.txt"},
                           {"start_line", 1},
                           {"end_line", 2},
                           {"total_lines", 2},
                           {"text", "a\nb\n"}}));
    EXPECT_EQ(read({{"file", "empty.txt"}})["end_line"], 0);
    // Only line feeds end lines, as the write counts them.
    EXPECT_EQ(read({{"filename", "feeds.txt"}})["total_lines"], 1);

    const struct {
        Json start, end;
        Json shown_start, shown_end;
        std::string text;
    } windows[] = {
        {2, 2, 2, 2, "b"},        {nullptr, 2, 1, 2, "a\nb"},  {2, nullptr, 2, 3, "b\nc"}, {0, 0, 1, 3, "a\nb\nc"},
        {1, 99, 1, 3, "a\nb\nc"}, {10, nullptr, 10, 3, ""},    {-5, 2, -5, 2, "a\nb"},     {1, -1, 1, -1, "a\nb"},
        {"2", 2, 2, 2, "b"},      {"abc", 2, 1, 3, "a\nb\nc"}, {2.9, 3, 2, 3, "b\nc"},     {true, 1, 1, 1, "a"},
    };
    for (const auto& w : windows) {
        Json payload{{"path", "three.txt"}};
        if (!w.start.is_null()) payload["start_line"] = w.start;
        if (!w.end.is_null()) payload["end_line"] = w.end;
        if (w.start.is_null()) payload["start_line"] = nullptr;  // null counts as absent
        const Json answer = read(payload);
        EXPECT_EQ(answer["text"], w.text) << payload.dump();
        EXPECT_EQ(answer["start_line"], w.shown_start) << payload.dump();
        EXPECT_EQ(answer["end_line"], w.shown_end) << payload.dump();
        EXPECT_EQ(answer["total_lines"], 3);
        EXPECT_FALSE(answer.contains("external_changes"));
    }
}

TEST_F(FileRead, ServesTheRowWhileTheFileIsUnchangedAndReportsChanges) {
    const fs::path file = root() / "src" / "a.py";
    write_file(file, "a\nb\nc\n");
    set_mtime(file, 1000);
    std::vector<std::string> lines;
    read({{"path", "src/a.py"}}, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"[CODE PACK] Cache MISS for src/a.py - reading from disk"});
    read({{"path", "src/a.py"}}, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"[CODE PACK] Cache HIT for src/a.py"});
    EXPECT_FALSE(run("SELECT last_read_at FROM workspace_file_index WHERE path = 'src/a.py'")[0][0].is_null());

    // Changed within the same second, same size: the stamp still tells.
    write_file(file, "a\nc\nd\n");
    set_mtime(file, 1000);
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::milliseconds(250));
    const Json changed = read({{"path", "src/a.py"}}, &lines);
    EXPECT_EQ(changed["text"], "a\nc\nd\n");
    EXPECT_EQ(changed["external_changes"],
              "\u26A0\uFE0F FILE CHANGED EXTERNALLY: src/a.py\nADDED: ['d']\nREMOVED: ['b']");
    EXPECT_EQ(lines.size(), 4U);  // miss, and the report over three lines
    EXPECT_EQ(index_row("src/a.py")->first, "a\nc\nd\n");
    // Reported once.
    EXPECT_FALSE(read({{"path", "src/a.py"}}).contains("external_changes"));

    // Reordering is no change; quotes follow Python's repr; five lines at most are shown.
    write_file(file, "d\nc\na\na\n");
    EXPECT_FALSE(read({{"path", "src/a.py"}}).contains("external_changes"));
    write_file(file, "it's\n1\n2\n3\n4\n5\n6\n");
    const std::string report = read({{"path", "src/a.py"}})["external_changes"];
    EXPECT_EQ(report,
              "\u26A0\uFE0F FILE CHANGED EXTERNALLY: src/a.py\nADDED: [\"it's\", '1', '2', '3', '4']\n"
              "REMOVED: ['d', 'c', 'a']");

    // A change first seen by a window read reaches the log only.
    write_file(file, "new\n");
    const Json window = read({{"path", "src/a.py"}, {"start_line", 1}}, &lines);
    EXPECT_FALSE(window.contains("external_changes"));
    EXPECT_EQ(lines[1].rfind("[CODE PACK] External change detected: ", 0), 0U);
    EXPECT_FALSE(read({{"path", "src/a.py"}}).contains("external_changes"));
}

TEST_F(FileRead, DecodingAndRefusals) {
    write_file(root() / "crlf.txt", "a\r\nb\rc");
    write_file(root() / "bad.txt", "x\xff\n");
    write_file(root() / "nul.txt", std::string("a\0b", 3));
    fs::create_directories(root() / "folder");
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

    EXPECT_EQ(read({{"path", "crlf.txt"}})["text"], "a\nb\nc");
    EXPECT_EQ(index_row("crlf.txt")->second, 5);  // characters of the text read
    EXPECT_EQ(read({{"path", "bad.txt"}})["text"], "x\uFFFD\n");
    std::vector<std::string> lines;
    EXPECT_EQ(read({{"path", "nul.txt"}}, &lines)["text"], std::string("a\0b", 3));
    EXPECT_EQ(lines[1].rfind("[CODE PACK] Cache update failed: ", 0), 0U);

    EXPECT_EQ(http_error([&] {
                  read({{"path", "  "}, {"file_path", "a.txt"}});
              }),
              std::make_pair(400, std::string("path is required")));
    for (const char* name : {"folder", "pipe", "missing.txt"}) {
        EXPECT_EQ(http_error([&] {
                      read({{"path", name}});
                  }),
                  std::make_pair(404, "file not found: " + std::string(name)));
    }
    write_file(root() / "big.txt", std::string(kMaxFileBytes + 1, 'x'));
    EXPECT_EQ(http_error([&] { read({{"path", "big.txt"}}); }).first, 400);
}

// A file as Windows tools write it (UTF-16 with its byte-order mark, or UTF-8 with one) reads as
// the same text saved as plain UTF-8: whole, as a window, by the index, and in the glance that
// tells binary files apart.
TEST_F(FileRead, FilesThatMarkTheirEncodingReadAsTheirText) {
    const std::string text = "first\r\nzweite Gr\xC3\xB6\xC3\x9F\x65 \xF0\x9F\x98\x80\n";
    const std::string plain = "first\nzweite Gr\xC3\xB6\xC3\x9F\x65 \xF0\x9F\x98\x80\n";
    const std::pair<std::string, std::string> encoded[] = {
        {"utf16le.txt", irvo::test::utf16_text(text, false)},
        {"utf16be.txt", irvo::test::utf16_text(text, true)},
        {"utf8bom.txt", "\xEF\xBB\xBF" + text},
    };
    for (const auto& [name, bytes] : encoded) write_file(root() / name, bytes);
    printed_lines([&] { index_code_workspace(ws()); });
    for (const auto& [name, bytes] : encoded) {
        EXPECT_EQ(index_row(name)->first, plain) << name;
        EXPECT_EQ(read({{"path", name}})["text"], plain) << name;
        EXPECT_EQ(read({{"path", name}, {"start_line", 2}, {"end_line", 2}})["text"],
                  "zweite Gr\xC3\xB6\xC3\x9F\x65 \xF0\x9F\x98\x80")
            << name;
        EXPECT_FALSE(glance_code_workspace_file(ws(), name).binary) << name;
    }
    // UTF-16 without its mark, as any file with NUL bytes, stays binary.
    write_file(root() / "unmarked.txt", irvo::test::utf16_text(text, false).substr(2));
    EXPECT_TRUE(glance_code_workspace_file(ws(), "unmarked.txt").binary);

    // A window of a UTF-16 file over the read cap, read as a stream: a character whose two units
    // the first 64 KiB block cuts apart reads whole.
    std::string big = std::string(32766, 'x') + "\xF0\x9F\x98\x80\r\nzweite\n";
    std::int64_t lines = 2;
    for (int i = 0; big.size() <= kMaxFileBytes / 2; ++i, ++lines) big += "filler " + std::to_string(i) + "\n";
    write_file(root() / "big.txt", irvo::test::utf16_text(big, false));
    EXPECT_EQ(read({{"path", "big.txt"}, {"start_line", 1}, {"end_line", 2}})["text"],
              std::string(32766, 'x') + "\xF0\x9F\x98\x80\nzweite");
    EXPECT_EQ(read({{"path", "big.txt"}, {"start_line", lines}})["text"], "filler " + std::to_string(lines - 3));
}

}  // namespace
}  // namespace irvo::workspaces::test
