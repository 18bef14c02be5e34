/*
 * Checks the full index of a code workspace: which files get a row in workspace_file_index, what
 * text and size the row holds, and what the summary in workspace_session_memory says. A run takes
 * added rules and limits from index_config in the memory document, stores its new rows as staged,
 * puts them in place at the end and writes index_v1 into the same document. Readers take the rows
 * that are not staged, so the tests count the two kinds apart to see what a waiting or failed run
 * leaves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using storage::test::unordered;

class FullIndex : public WorkspaceTest {
protected:
    // Paths of the workspace's index rows as readers take them (not staged), sorted.
    std::vector<std::string> row_paths() {
        std::vector<std::string> paths;
        for (const auto& row : run("SELECT path FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged "
                                   "ORDER BY path",
                                   ws())) {
            paths.push_back(row[0].as<std::string>());
        }
        return paths;
    }

    int staged_rows() {
        return run("SELECT count(*) FROM workspace_file_index WHERE workspace_id = $1 AND staged", ws())[0][0]
            .as<int>();
    }

    Json memory() {
        const pqxx::result rows =
            run("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1", ws());
        return rows.empty() ? Json() : parse_json(rows[0][0].as<std::string>());
    }

    // Runs the index with its printed lines captured and hands them out only when a test asks for
    // them. If the run throws, lines keeps its old content.
    Json index(std::vector<std::string>* lines = nullptr) {
        Json answer;
        const auto printed = printed_lines([&] { answer = index_code_workspace(ws()); });
        if (lines != nullptr) *lines = printed;
        return answer;
    }
};

TEST_F(FullIndex, RecordsWhatTheRulesKeepWithItsText) {
    // Folder names are matched with their case: "Build" is kept while "build" in the next list is
    // skipped. Not everything written here gets a row; .github2/x.c is absent from the expected
    // paths.
    for (const char* name : {"Dockerfile", "Makefile", "src/main.c", "Build/kept.c", ".github2/x.c"}) {
        write_file(root() / name, "x\n");
    }
    for (const char* name :
         {".env", ".DS_Store", "logo.PNG", "backup.tar.gz", "app.sqlite3", "font.woff2", "src/build/out.js",
          "web/node_modules/x/index.js", ".github/workflows/ci.yml", "venv/lib.py", "dist/app.js"}) {
        write_file(root() / name, "skipped\n");
    }
    write_file(root() / "crlf.txt", "a\r\nb\rc\n");
    write_file(root() / "latin.txt", "caf\xe9\n");
    write_file(root() / "blob.bin", std::string("a\0b", 3));
    write_file(root() / "empty.txt", "");
    // The size limit is inclusive: 2000000 bytes are indexed, and one byte more leaves the file
    // without a row.
    write_file(root() / "limit.txt", std::string(2000000, 'x'));
    write_file(root() / "over.txt", std::string(2000001, 'x'));
    write_file(root() / "back\\slash.txt", "slash\n");
    // Only alias.c, whose target is a file inside the root, gets a row, with the text of that
    // target. The two links that lead outside and the one whose target is missing are passed over.
    fs::create_symlink("src/main.c", root() / "alias.c");
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_symlink("missing.c", root() / "dangling.c");
    fs::create_directory_symlink(outside(), root() / "linked");
    // Opening a pipe for reading normally blocks until a writer comes, so a run that treated it as
    // a plain file would hang here.
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

    std::vector<std::string> lines;
    const Json answer = index(&lines);
    // This is byte order, capitals before small letters, so the comparison needs a database whose
    // ORDER BY on path sorts the same way.
    const std::vector<std::string> expected = {"Build/kept.c",    "Dockerfile", "Makefile", "alias.c",
                                               "back\\slash.txt", "blob.bin",   "crlf.txt", "empty.txt",
                                               "latin.txt",       "limit.txt",  "pipe",     "src/main.c"};
    EXPECT_EQ(row_paths(), expected);
    EXPECT_EQ(answer["file_count"], expected.size());
    // 2000000 is limit.txt, and 5 * 2 is the four kept "x\n" files plus alias.c, counted through
    // its link. Then come back\slash.txt with 6, blob.bin with 3, crlf.txt with 7 and latin.txt
    // with 5; empty.txt and the pipe add nothing.
    EXPECT_EQ(answer["total_bytes"], 2000000 + 5 * 2 + 6 + 3 + 7 + 5);
    EXPECT_EQ(answer["root_path"], root().string());
    EXPECT_EQ(answer["max_files"], 20000);
    EXPECT_EQ(answer["max_bytes_per_file"], 2000000);

    // Both "\r\n" and a lone "\r" become "\n", so the text has 6 characters while the recorded
    // size stays at 7.
    EXPECT_EQ(index_row("crlf.txt")->first, "a\nb\nc\n");
    EXPECT_EQ(index_row("crlf.txt")->second, 7);  // bytes on disk
    EXPECT_EQ(index_row("latin.txt")->first, "caf\uFFFD\n");
    EXPECT_EQ(index_row("blob.bin")->first, std::nullopt);
    EXPECT_EQ(index_row("empty.txt")->first, "");
    EXPECT_EQ(index_row("alias.c")->first, "x\n");
    EXPECT_EQ(index_row("back\\slash.txt")->first, "slash\n");
    EXPECT_EQ(index_row("pipe")->first, std::nullopt);  // never waited on
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INDEX] Skipping binary file: blob.bin"), lines.end());
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("[INDEX] Could not read pipe: "); }));
    EXPECT_TRUE(run("SELECT 1 FROM workspace_file_index WHERE last_read_at IS NOT NULL").empty());

    // The stored index_config lists only added rules, so its lists are empty although built-in
    // rules skipped files in this run.
    const Json v1 = memory()["index_v1"];
    EXPECT_EQ(v1["file_count"], expected.size());
    EXPECT_EQ(v1["files"].size(), expected.size());
    EXPECT_EQ(
        unordered(v1["index_config"]),
        unordered(parse_json(
            R"({"ignore_dirs":[],"ignore_globs":[],"ignore_suffixes":[],"max_files":20000,"max_bytes_per_file":2000000})")));
    const Json first = v1["files"][0];
    EXPECT_TRUE(first["mtime"].is_number_float());
    EXPECT_TRUE(first["bytes"].is_number_integer());
}

TEST_F(FullIndex, ConfigurationAddsRulesAndLimits) {
    for (int i = 0; i < 10; ++i) write_file(root() / ("f" + std::to_string(i) + ".txt"), "x");
    write_file(root() / "gen" / "a.txt", "x");
    write_file(root() / "notes.LOG", "x");
    write_file(root() / "keep.log", "x");
    write_file(root() / "docs" / "a.md", "x");
    // The run has to read the string "3" as a number and store the doubled "gen" once. "keep" is a
    // key the index does not use, and it must still be in the document afterwards.
    run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb)", ws(),
        std::string(R"({"keep": 1, "index_config": {"ignore_dirs": ["gen", "gen"], "ignore_suffixes": [".log"],
                       "ignore_globs": ["docs/*"], "max_files": "3"}})"));

    const Json answer = index();
    EXPECT_EQ(answer["file_count"], 3);
    EXPECT_EQ(answer["max_files"], 3);
    const Json doc = memory();
    EXPECT_EQ(doc["keep"], 1);
    EXPECT_EQ(
        unordered(doc["index_v1"]["index_config"]),
        unordered(parse_json(
            R"({"ignore_dirs":["gen"],"ignore_globs":["docs/*"],"ignore_suffixes":[".log"],"max_files":3,"max_bytes_per_file":2000000})")));

    // Without a limit every file but the ignored ones; a negative limit means the default.
    run("UPDATE workspace_session_memory SET memory_json = jsonb_set(memory_json, '{index_config,max_files}', '-5')");
    EXPECT_EQ(index()["max_files"], 20000);
    const std::vector<std::string> paths = row_paths();
    EXPECT_EQ(paths.size(), 10U);  // f0..f9: the suffix rule compares lower-cased extensions
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "keep.log"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "docs/a.md"), 0);

    // A limit that is no number ends the run before anything is written.
    run("UPDATE workspace_session_memory SET memory_json = jsonb_set(memory_json, '{index_config,max_files}', '\"many\"')");
    EXPECT_THROW(index(), std::invalid_argument);
    EXPECT_EQ(row_paths().size(), 10U);

    // So do a document or an index_config that is no object.
    for (const char* document : {R"([1])", R"({"index_config": "x"})"}) {
        run("UPDATE workspace_session_memory SET memory_json = $1::jsonb", std::string(document));
        EXPECT_THROW(index(), std::invalid_argument) << document;
    }
    EXPECT_EQ(row_paths().size(), 10U);
}

// A name that is not UTF-8 can be stored in no text column and named back by no answer: the index
// and the structure scan pass it over and record the rest.
TEST_F(FullIndex, NamesThatAreNotUtf8ArePassedOver) {
    write_file(root() / "good.txt", "x\n");
    write_file(root() / "caf\xe9.txt", "x\n");
    // A bad folder name takes the files below it along, since the whole path would not be UTF-8
    // even though "inner.txt" is.
    write_file(root() / "d\xe9j\xe0" / "inner.txt", "x\n");

    const Json answer = index();
    EXPECT_EQ(answer["file_count"], 1);
    EXPECT_EQ(row_paths(), std::vector<std::string>{"good.txt"});
    EXPECT_EQ(memory()["index_v1"]["files"].size(), 1U);

    Json scanned;
    printed_lines([&] { scanned = scan_workspace_structure(ws()); });
    EXPECT_EQ(scanned["ok"], true) << scanned.dump();
    EXPECT_EQ(scanned["structure"], Json({{"", {"good.txt"}}}));
    EXPECT_EQ(scanned["total_files"], 1);
}

// A run builds its rows beside the old ones and puts them in place in one short step at its end:
// until then the old rows stand, locked by no one, so reads and writes of the workspace go on.
TEST_F(FullIndex, BuildsTheNewRowsBesideTheOldAndPutsThemInPlaceAtTheEnd) {
    write_file(root() / "a.txt", "old\n");
    index();
    write_file(root() / "a.txt", "new text\n");
    write_file(root() / "b.txt", "b\n");

    // A writer of one row holds the lock that the last step takes, so the run stops before it.
    DbScope writer = storage::db();
    // The lock belongs to the transaction, so it lasts until writer commits. Its key must match
    // the one the index run locks; with another key the run would not wait and the check on
    // waiting() would fail.
    writer.exec("SELECT pg_advisory_xact_lock_shared(hashtextextended('workspace_file_index', $1::bigint))", ws());
    std::string failed;
    // An exception that leaves a thread's function ends the process, so it is kept as text and
    // compared after the join. The checks before the join are EXPECT because an ASSERT would
    // return at once, and destroying a thread that is not joined ends the process too.
    std::thread running([&] {
        try {
            index_code_workspace(ws());
        } catch (const std::exception& error) {
            failed = error.what();
        }
    });
    const auto waiting = [] {
        return run("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted")[0][0].as<int>() > 0;
    };
    // Polls up to 6000 times 10 ms, about a minute, so a run that never waits fails the next check
    // instead of hanging the test.
    for (int i = 0; i < 6000 && !waiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting());
    EXPECT_EQ(row_paths(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(index_row("a.txt")->first, "old\n");
    EXPECT_EQ(staged_rows(), 2);  // the new rows, stored beside
    {
        // NOWAIT makes the query fail at once if another transaction has locked a row. The block
        // ends the probe before the run goes on, so that its own row locks are not in the way.
        DbScope probe = storage::db();
        EXPECT_NO_THROW(
            probe.exec("SELECT id FROM workspace_file_index WHERE workspace_id = $1 FOR UPDATE NOWAIT", ws()));
    }
    // This has to come before the join: the run waits for the lock and the join waits for the run,
    // so the other order would never end.
    writer.commit();
    running.join();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(row_paths(), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(index_row("a.txt")->first, "new text\n");
    EXPECT_EQ(memory()["index_v1"]["file_count"], 2);
}

TEST_F(FullIndex, ARunThatFailsHalfWayLeavesTheOldRowsAndNoStagedOne) {
    write_file(root() / "old.txt", "old\n");
    index();
    // Enough files for several batches on several connections; the database refuses one of them,
    // so the run fails while, or after, other batches are stored.
    for (int i = 0; i < 1200; ++i) write_file(root() / ("f" + std::to_string(i) + ".txt"), "x\n");
    write_file(root() / "refused.txt", "x\n");
    run("CREATE FUNCTION refuse_a_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.path = 'refused.txt' THEN RAISE EXCEPTION 'row refused'; END IF; RETURN NEW; END $$");
    run("CREATE TRIGGER refuse_a_row BEFORE INSERT ON workspace_file_index FOR EACH ROW "
        "EXECUTE FUNCTION refuse_a_row()");
    try {
        index_code_workspace(ws());
        ADD_FAILURE() << "the run succeeded";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("row refused"), std::string::npos) << error.what();
    }
    run("DROP TRIGGER refuse_a_row ON workspace_file_index");
    run("DROP FUNCTION refuse_a_row()");
    EXPECT_EQ(row_paths(), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(staged_rows(), 0);
    // The summary still describes the first run and its single file, in step with the rows that
    // were kept.
    EXPECT_EQ(memory()["index_v1"]["file_count"], 1);

    // Staged rows that a stopped run left behind go at the next run.
    fs::remove(root() / "refused.txt");
    // No file left.txt exists. If this row were put in place with the new ones, there would be
    // 1202 paths instead of the 1200 numbered files plus old.txt.
    run("INSERT INTO workspace_file_index (workspace_id, path, content, staged) VALUES ($1, 'left.txt', 'x', true)",
        ws());
    EXPECT_EQ(index()["file_count"], 1201);
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(row_paths().size(), 1201U);
    EXPECT_EQ(index_row("f7.txt")->first, "x\n");
}

TEST_F(FullIndex, EmptyRootAndMissingMemoryRow) {
    write_file(root() / "old.txt", "x");
    index();
    fs::remove(root() / "old.txt");
    run("DELETE FROM workspace_session_memory");
    // With no files and no memory row the run still succeeds: the old row goes, the memory row is
    // created again, and files is stored as an empty array, not null.
    const Json answer = index();
    EXPECT_EQ(answer["file_count"], 0);
    EXPECT_EQ(answer["total_bytes"], 0);
    EXPECT_TRUE(row_paths().empty());
    EXPECT_EQ(memory()["index_v1"]["files"], Json::array());
    EXPECT_EQ(http_error([&] { index_code_workspace(999); }), std::make_pair(404, std::string("Workspace not found")));
}

}  // namespace
}  // namespace irvo::workspaces::test
