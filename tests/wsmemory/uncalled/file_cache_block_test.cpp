/*
 * Checks the text block that offers a workspace's cached files for reuse, and the lines printed
 * while it is built. The tests put files on disk with matching index rows and then compare the
 * whole block. A text file is inlined while its modification time equals the row's and its
 * recorded size is at most 125000, and the workspace must belong to the user who asks.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/repeat.h"
#include "tests/wsmemory/wsmemory_fixture.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"

namespace irvo::wsmemory::test {
namespace {

using irvo::test::repeat;
using irvo::test::write_file;

class FileCacheBlockTest : public WorkspaceMemoryTest {
protected:
    // A file on disk with this modification time and its index row; `read_at` sets last_read_at
    // (epoch seconds) when not zero.
    void add_file(const std::string& path, const std::string& text, std::int64_t size_bytes, std::int64_t read_at = 0) {
        write_file(root() / path, text);
        // The file gets the same time as its row below; left alone it would carry the time of this
        // write and no longer match.
        std::filesystem::last_write_time(root() / path, std::filesystem::file_time_type::clock::from_sys(
                                                            std::chrono::sys_seconds(std::chrono::seconds(kMtime))));
        // The size is what the row claims and need not match the text, so a file over the limit
        // needs no large text. The row must exist before the UPDATE can set its times.
        index_file(path, size_bytes);
        run("UPDATE workspace_file_index SET mtime_epoch = $1, last_read_at = CASE WHEN $2 > 0 THEN "
            "to_timestamp($2) AT TIME ZONE 'UTC' END WHERE workspace_id = $3 AND path = $4",
            kMtime, read_at, id_, path);
    }

    static constexpr std::int64_t kMtime = 1700000000;
};

TEST_F(FileCacheBlockTest, NothingToShowGivesEmptyText) {
    EXPECT_EQ(printed_lines([&] { EXPECT_EQ(_build_file_cache_block(user_id_, WorkspaceId{id_ + 9}), ""); }),
              std::vector<std::string>{"[CACHE DEBUG] Called with workspace_id=" + std::to_string(id_ + 9)});
    EXPECT_EQ(_build_file_cache_block(user_id_, WorkspaceId{id_}), "");
    // One over the size limit, and a .png name: each gets its printed line, but neither gives a
    // block, and no summary follows.
    add_file("big.txt", "x", 125001);
    add_file("pic.png", "x", 1);
    std::vector<std::string> lines;
    lines = printed_lines([&] { EXPECT_EQ(_build_file_cache_block(user_id_, WorkspaceId{id_}), ""); });
    EXPECT_EQ(lines.size(), 3u);  // the call and one line per file
}

TEST_F(FileCacheBlockTest, InlinesTextFilesAndReportsChangedOnes) {
    add_file("a.txt", "alpha", 5, kMtime + 1);
    add_file("b.txt", "beta\n", 5);
    add_file("big.txt", "x", 125001);
    // Exactly at the limit, and read in the very second of its modification: still inlined and not
    // reported as changed.
    add_file("edge.txt", "e", 125000, kMtime);
    add_file("gone.txt", "g", 1, kMtime + 5);
    // A lower-case .png is left out but .PNG is inlined, with U+FFFD for the byte that is not
    // UTF-8.
    add_file("logo.PNG", "\x89PNG", 4, kMtime + 1);
    // 30001 characters in 60002 bytes: the text is cut after 30000, so the cut counts characters,
    // not bytes.
    add_file("long.txt", repeat("\u00e9", 30001), 60002, kMtime + 1);
    add_file("pic.png", "x", 1);
    // Its row stays, so the file is reported as changed and not inlined.
    std::filesystem::remove(root() / "gone.txt");

    // Another user's workspace shows nothing of it.
    const auto other =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    EXPECT_EQ(printed_lines([&] { EXPECT_EQ(_build_file_cache_block(UserId{other}, WorkspaceId{id_}), ""); }).size(),
              1u);

    std::string block;
    const auto lines = printed_lines([&] { block = _build_file_cache_block(user_id_, WorkspaceId{id_}); });
    EXPECT_EQ(block,
              "## CACHED FILES (unchanged - no need to re-read)\n"
              "### a.txt\n```\nalpha\n```\n"
              "### b.txt\n```\nbeta\n\n```\n"
              "### edge.txt\n```\ne\n```\n"
              "### logo.PNG\n```\n\ufffdPNG\n```\n"
              "### long.txt\n```\n" +
                  repeat("\u00e9", 30000) + "\n... (truncated)\n```\n");

    const std::string r = "'" + root().string() + "'";
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1],
              "[CACHE FILE] a.txt: db_mtime=1700000000, actual_mtime=1700000000, last_read=1700000001.0, size=5");
    EXPECT_EQ(lines[2], "[CACHE FILE] b.txt: db_mtime=1700000000, actual_mtime=1700000000, last_read=0, size=5");
    EXPECT_EQ(lines[9], "[CODE PACK CACHE] 6 cached, 3 changed/new");
    // The list names three of the six counted as cached. b.txt, which has no read time, is among
    // them and among the changed files too.
    EXPECT_EQ(lines[10], "[CODE PACK CACHE] unchanged_files=[('a.txt', " + r + "), ('b.txt', " + r +
                             "), ('edge.txt', " + r + ")]");
    EXPECT_EQ(lines[11],
              "[CODE PACK CACHE] changed_files=['b.txt', 'big.txt (large file - read if needed)', 'gone.txt']");
}

}  // namespace
}  // namespace irvo::wsmemory::test
