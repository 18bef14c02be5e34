/*
 * Drives the project list, read and search calls against real folders and compares exact statuses,
 * bodies and paths. A test starts from a newly created project with id 1, fills its files folder
 * with ordinary and awkward entries, then posts JSON through the fixture's helpers. Two tests also
 * call the functions behind the endpoints directly, to reach window clamping and a chosen time-out
 * that the JSON helpers cannot ask for. Expected bodies are often plain strings, so key order and
 * spacing are checked as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "common/http/http_error.h"
#include "tests/support/process_gone.h"
#include "tests/projects/project_app.h"
#include "tests/routing/fake_rg.h"
#include "tests/support/scoped_env.h"
#include "tarvel/routing/routing_internal.h"

namespace irvo::routing {
namespace {

using irvo::test::read_file;
using irvo::test::write_file;
using projects::test::ProjectApp;
using projects::test::Reply;
using test::FakeRg;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so files written by one test do not count
// in the totals of another.
class ProjectFileApi : public ::testing::Test {
protected:
    // The id has to be 1 because files() and the helpers' default argument are written for it; a
    // failed ASSERT in SetUp also keeps the test body from running.
    void SetUp() override { ASSERT_EQ(app_.create(), 1); }

    fs::path files() const { return app_.root() / "1" / "files"; }

    Reply list(std::int64_t max_files = 2000, std::int64_t project = 1) const {
        return app_.call("POST", "/api/projects/list_files", Json{{"project_id", project}, {"max_files", max_files}});
    }
    Reply read(const std::string& rel_path, std::int64_t start, std::int64_t end, std::int64_t project = 1) const {
        return app_.call(
            "POST", "/api/projects/read",
            Json{{"project_id", project}, {"rel_path", rel_path}, {"start_line", start}, {"end_line", end}});
    }
    Reply search(const std::string& query, std::int64_t max_hits = 30, std::int64_t project = 1) const {
        return app_.call("POST", "/api/projects/search",
                         Json{{"project_id", project}, {"query", query}, {"max_hits", max_hits}});
    }
    // Returns the paths in reply order, so callers can compare order as well as content. An error
    // reply has no "files" key, and at() then throws instead of passing for an empty listing.
    std::vector<std::string> listed_paths(std::int64_t max_files = 2000) const {
        std::vector<std::string> paths;
        // The parsed reply stays in a local because ranging straight over json().at("files") could
        // leave the loop with a reference into a destroyed temporary.
        const Json answer = list(max_files).json();
        for (const Json& file : answer.at("files")) {
            paths.push_back(file.at("rel_path").get<std::string>());
        }
        return paths;
    }

    ProjectApp app_;
};

TEST_F(ProjectFileApi, ListingWalksEveryRegularFileButTheTopLevelGitAndNodeModules) {
    // An empty project is a success with zero files, not an error.
    EXPECT_EQ(list().body, R"({"ok":true,"file_count":0,"files":[]})");

    // Five bytes, so that the size can be checked both here and through link.txt, which must
    // report its target's size and not its own.
    write_file(files() / "B.txt", "12345");
    write_file(files() / "a.TAR.GZ", "");
    write_file(files() / ".gitignore", "");
    write_file(files() / ".env", "");
    write_file(files() / "trail.", "");
    write_file(files() / "noext", "");
    write_file(files() / ".git" / "config", "");
    write_file(files() / "node_modules" / "x.js", "");
    // The same two folder names one level down are ordinary folders, and their content has to
    // appear.
    write_file(files() / "sub" / ".git" / "config", "");
    write_file(files() / "sub" / "node_modules" / "y.js", "");
    write_file(app_.outside() / "big.bin", std::string(100, 'x'));
    // Three kinds of link follow: to a file (listed), to nothing (skipped) and to a folder (not
    // entered, so big.bin must not appear).
    fs::create_symlink(files() / "B.txt", files() / "link.txt");
    fs::create_symlink(files() / "gone", files() / "dangling.txt");
    fs::create_directory_symlink(app_.outside(), files() / "outside");
    // Opening a FIFO for reading blocks until a writer comes, so the walk must judge it by its
    // type and leave it out.
    ASSERT_EQ(::mkfifo((files() / "pipe").c_str(), 0600), 0);

    const Reply reply = list();
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json answer = reply.json();
    // Eight regular files outside the two skipped folders plus link.txt make nine.
    EXPECT_EQ(answer.at("file_count"), 9);
    std::vector<std::tuple<std::string, std::int64_t, std::string>> got;
    for (const Json& file : answer.at("files")) {
        got.emplace_back(file.at("rel_path"), file.at("bytes"), file.at("ext"));
    }
    // Paths are in byte order: '.' before capitals, capitals before small letters. The extension
    // is the last suffix in lower case, so a.TAR.GZ gives ".gz"; a name whose one dot comes first
    // or last, like .env or trail., has none.
    const std::vector<std::tuple<std::string, std::int64_t, std::string>> expected = {
        {".env", 0, ""},         {".gitignore", 0, ""}, {"B.txt", 5, ".txt"},       {"a.TAR.GZ", 0, ".gz"},
        {"link.txt", 5, ".txt"}, {"noext", 0, ""},      {"sub/.git/config", 0, ""}, {"sub/node_modules/y.js", 0, ".js"},
        {"trail.", 0, ""},
    };
    EXPECT_EQ(got, expected);

    // With a limit of 1 the file kept depends on the order in which the folder is read, so any of
    // the nine is accepted.
    const std::vector<std::string> one = listed_paths(1);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const auto& item) {
        return std::get<0>(item) == one[0];
    })) << one[0];

    // A top-level file named node_modules is listed.
    fs::remove_all(files() / "node_modules");
    write_file(files() / "node_modules", "");
    const std::vector<std::string> paths = listed_paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "node_modules"), paths.end());

    // 0 and 20001 lie just outside the accepted limits; the other bodies have a zero, absent or
    // non-numeric project id. Validation answers 422 for them before any lookup.
    for (const Json& body : {Json{{"project_id", 1}, {"max_files", 0}}, Json{{"project_id", 1}, {"max_files", 20001}},
                             Json{{"project_id", 0}}, Json{{"max_files", 5}}, Json{{"project_id", "x"}}}) {
        EXPECT_EQ(app_.call("POST", "/api/projects/list_files", body).status, 422) << body.dump();
    }
    // A valid id without a folder passes validation and fails at the lookup, with the folder's
    // full path in the message.
    EXPECT_EQ(list(2000, 7).body, Json({{"detail", "project not found: " + (app_.root() / "7").string()}}).dump());
}

TEST_F(ProjectFileApi, TheCutAtMaxFilesFollowsTheWalkOrder) {
    // A folder's own files come before anything in its sub-folders; entries that are no regular
    // file do not count.
    for (int i = 0; i < 700; ++i) {
        // The tree ends up with 702 regular files: 700 here, last.txt and top.txt. The 700
        // dangling links beside them would use up the limit early if they were counted.
        write_file(files() / "sub" / ("f" + std::to_string(i) + ".txt"), "x");
        fs::create_symlink(files() / "gone", files() / "sub" / ("dangling" + std::to_string(i)));
    }
    write_file(files() / "sub" / "deeper" / "last.txt", "x");
    write_file(files() / "top.txt", "x");
    fs::create_symlink(files() / "gone", files() / "dangling");
    // top.txt is walked first although it sorts after "sub/...", which shows that the cut is made
    // before sorting.
    EXPECT_EQ(listed_paths(1), std::vector<std::string>{"top.txt"});
    // The limit is filled by top.txt and 599 of the 700 files in sub; sorting then moves top.txt
    // to the end. Which 599 they are depends on the file system, so just the prefix is checked.
    const std::vector<std::string> some = listed_paths(600);
    ASSERT_EQ(some.size(), 600U);
    EXPECT_EQ(some.back(), "top.txt");
    EXPECT_TRUE(
        std::all_of(some.begin(), some.end() - 1, [](const std::string& path) { return path.starts_with("sub/f"); }));
    // 701 is top.txt plus the 700 files directly in sub, so the walk stops just before deeper; one
    // more lets last.txt in.
    const std::vector<std::string> before_deeper = listed_paths(701);
    EXPECT_EQ(std::count(before_deeper.begin(), before_deeper.end(), "sub/deeper/last.txt"), 0);
    const std::vector<std::string> all = listed_paths(702);
    EXPECT_EQ(std::count(all.begin(), all.end(), "sub/deeper/last.txt"), 1);
    EXPECT_EQ(listed_paths(20000).size(), 702U);
}

TEST_F(ProjectFileApi, TheFilesRootIsTheProjectFolderWithoutAFilesFolder) {
    // Once the files folder is gone, the project folder itself becomes the root for listing and
    // reading.
    fs::remove_all(files());
    write_file(app_.root() / "1" / "top.txt", "top");
    EXPECT_EQ(listed_paths(), (std::vector<std::string>{"top.txt"}));
    // A plain file of that name does not count as the files folder: the root stays the project
    // folder and the file is listed like its neighbours.
    write_file(files(), "a plain file named files");
    EXPECT_EQ(listed_paths(), (std::vector<std::string>{"files", "top.txt"}));
    EXPECT_EQ(read("top.txt", 1, 1).json().at("lines"), Json::parse(R"([{"n":1,"text":"top"}])"));

    // The path exists but is no folder, so all three calls must treat project 2 as not found.
    write_file(app_.root() / "2", "a plain file where project 2's folder would be");
    EXPECT_EQ(list(2000, 2).status, 404);
    EXPECT_EQ(search("x", 30, 2).status, 404);
    EXPECT_EQ(read("x", 1, 1, 2).status, 404);
}

TEST_F(ProjectFileApi, ReadsNumberedWindowsOfTheLineModel) {
    write_file(files() / "five.txt", "1\n2\n3\n4\n5\n");
    write_file(files() / "empty.txt", "");
    // CRLF, a lone CR, a form feed, U+2028 and LF each end one line, which makes five lines. The
    // literal is split because the "e" after \xa8 would otherwise be read as another hex digit.
    write_file(files() / "breaks.txt",
               "a\r\nb\rc\fd\xe2\x80\xa8"
               "e\n");
    write_file(files() / "bom.txt", "\xef\xbb\xbfx\n\xff y\n");
    // The end is clamped from 100 to 5, while rel_path comes back as it was sent, "./" included.
    const Reply window = read("./five.txt", 3, 100);
    ASSERT_EQ(window.status, 200) << window.body;
    EXPECT_EQ(window.body, R"({"ok":true,"rel_path":"./five.txt","start_line":3,"end_line":5,)"
                           R"("lines":[{"n":3,"text":"3"},{"n":4,"text":"4"},{"n":5,"text":"5"}],"total_lines":5})");

    // The last column is the whole body for an error and the array of line texts for a 200. A
    // start past the last line is 416, so five.txt fails at 6 and the empty file fails already at
    // 1.
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, int, std::string>> cases = {
        {"five.txt", 6, 6, 416, R"({"detail":"start_line out of range"})"},
        {"empty.txt", 1, 1, 416, R"({"detail":"start_line out of range"})"},
        {"five.txt", 2, 1, 400, R"({"detail":"end_line must be >= start_line"})"},
        {"breaks.txt", 1, 9, 200, R"(["a","b","c","d","e"])"},
        {"bom.txt", 1, 2, 200, "[\"x\",\"\xef\xbf\xbd y\"]"},  // the UTF-8 mark is no text
        {"sub", 1, 1, 404, R"({"detail":"file not found"})"},
        {"missing.txt", 1, 1, 404, R"({"detail":"file not found"})"},
    };
    fs::create_directories(files() / "sub");
    // Failed expectations name the path and the loop goes on, so one run reports every bad row.
    for (const auto& [rel_path, start, end, status, expected] : cases) {
        const Reply reply = read(rel_path, start, end);
        EXPECT_EQ(reply.status, status) << rel_path;
        if (status != 200) {
            EXPECT_EQ(reply.body, expected) << rel_path;
            continue;
        }
        Json texts = Json::array();
        const Json answer = reply.json();
        for (const Json& line : answer.at("lines")) {
            texts.push_back(line.at("text"));
        }
        // Both sides pass through dump(), so the spacing of the expected text does not matter.
        EXPECT_EQ(texts.dump(), Json::parse(expected).dump()) << rel_path;
    }
    // Project 999 does not exist, yet the answer is 400 and not 404: the order of start and end is
    // checked before the project is looked up.
    EXPECT_EQ(read("five.txt", 2, 1, 999).status, 400);
    // Line numbers start at 1, so 0 is refused by validation with 422, unlike the reversed window
    // above.
    EXPECT_EQ(read("five.txt", 0, 1).status, 422);
    EXPECT_EQ(read("", 1, 1).status, 422);

    // Reads are capped: a larger file is refused with the cap named, never loaded.
    const fs::path big = files() / "big.log";
    write_file(big, "");
    // Growing the file by resize makes it one byte too large without writing the content out.
    fs::resize_file(big, kProjectReadLimitBytes + 1);
    const Reply over = read("big.log", 1, 1);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.json().at("detail"),
              "file too large to read: big.log (the limit is " + std::to_string(kProjectReadLimitBytes) + " bytes)");
}

TEST_F(ProjectFileApi, NoPathLeavesTheProject) {
    write_file(files() / "five.txt", "1\n2\n3\n4\n5\n");
    // Two dots inside a name are not a parent step; a plain search for ".." in the path would
    // refuse this file wrongly.
    write_file(files() / "a..b" / "c.txt", "c");
    write_file(files() / "sub" / "c.txt", "inner");
    write_file(files() / "-rf", "dash");
    // A backslash is an ordinary character in a POSIX name, so this is one file in the files
    // folder and not a step upwards.
    write_file(files() / "..\\x", "backslash");
    write_file(app_.outside() / "secret.txt", "secret");
    // files2 begins with the same characters as files, and project 10 with the same digit as
    // project 1. A containment check that compares strings without the separator would let one of
    // them through.
    write_file(app_.root() / "1" / "files2" / "secret.txt", "secret");
    write_file(app_.root() / "10" / "files" / "secret.txt", "secret");
    fs::create_directory_symlink(app_.outside(), files() / "out");
    fs::create_symlink(app_.outside() / "secret.txt", files() / "secret-link.txt");
    fs::create_directory_symlink(app_.root() / "1" / "files2", files() / "sibling");
    fs::create_directory_symlink(app_.root() / "10" / "files", files() / "ten");
    // This link stays within the files folder, so following it is allowed; what counts is where a
    // path ends up, not whether it has links.
    fs::create_directory_symlink(files() / "sub", files() / "inside");
    // A link to itself can never be resolved, and the failure has to come out as a 400.
    fs::create_symlink("loop", files() / "loop");
    ASSERT_EQ(::mkfifo((files() / "pipe").c_str(), 0600), 0);

    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"/etc/hosts", 400, "rel_path must be relative"},
        {"docs/../five.txt", 400, "invalid rel_path"},
        {"..", 400, "invalid rel_path"},
        {"sub/../../x", 400, "invalid rel_path"},
        {std::string("five.txt\0/x", 11), 400, "invalid rel_path"},
        {std::string("..\0/outside/secret.txt", 22), 400, "invalid rel_path"},
        {std::string("five.txt\0", 9), 400, "invalid rel_path"},
        {std::string("sub/c\0.txt", 10), 400, "invalid rel_path"},
        {"loop/x", 400, "invalid rel_path"},
        {"out/secret.txt", 403, "path escapes project root"},
        {"secret-link.txt", 403, "path escapes project root"},
        {"sibling/secret.txt", 403, "path escapes project root"},
        {"ten/secret.txt", 403, "path escapes project root"},
        {"%2e%2e/%2e%2e/10/files/secret.txt", 404, "file not found"},
        {"pipe", 404, "file not found"},
        {".", 404, "file not found"},
        {"a//b/../x", 400, "invalid rel_path"},
        {"a..b/c.txt", 200, "c"},
        {"a//sub/./c.txt", 404, "file not found"},
        {"sub//./c.txt", 200, "inner"},
        {"inside/c.txt", 200, "inner"},
        {"-rf", 200, "dash"},
        {"..\\x", 200, "backslash"},
    };
    for (const auto& [rel_path, status, expected] : cases) {
        const Reply reply = read(rel_path, 1, 1);
        EXPECT_EQ(reply.status, status) << rel_path << " " << reply.body;
        if (status == 200) {
            EXPECT_EQ(reply.json().at("lines").at(0).at("text"), expected) << rel_path;
        } else {
            EXPECT_EQ(reply.json().at("detail"), expected) << rel_path;
        }
    }
}

TEST_F(ProjectFileApi, WindowsAreClampedAndFailuresThrown) {
    write_file(files() / "five.txt", "1\n2\n3\n4\n5");
    fs::create_directories(files() / "sub");
    // Called directly, the function raises a start and end of 0 to 1, where the endpoint would
    // answer 422.
    EXPECT_EQ(_project_read_slice(1, "five.txt", 0, 0).dump(),
              R"({"rel_path":"five.txt","start_line":1,"end_line":1,"lines":[{"n":1,"text":"1"}]})");
    // A start past the last line gives no lines and an end one below the start, here 10 and 9, in
    // place of the endpoint's 416.
    EXPECT_EQ(_project_read_slice(1, "five.txt", 10, 3).dump(),
              R"({"rel_path":"five.txt","start_line":10,"end_line":9,"lines":[]})");
    EXPECT_EQ(_project_read_slice(1, "five.txt", 4, 99).at("end_line"), 5);
    // A folder and a missing file both surface as std::system_error; the endpoint's 404 for them
    // is not made here.
    EXPECT_THROW(_project_read_slice(1, "sub", 1, 1), std::system_error);
    EXPECT_THROW(_project_read_slice(1, "missing.txt", 1, 1), std::system_error);
    // EXPECT_THROW cannot look into the exception, so try and catch are used to check the status.
    try {
        _project_read_slice(1, "../x", 1, 1);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 400);
    }
    try {
        _project_read_slice(5, "five.txt", 1, 1);
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
}

TEST_F(ProjectFileApi, SearchesTheQueryAsLiteralText) {
    // A search without hits is a success, and the body repeats the query.
    EXPECT_EQ(search("anything").body, R"({"ok":true,"query":"anything","hits":[],"hit_count":0})");

    // One line has blanks to trim from the reported text; the other begins with a dash and holds
    // an unmatched parenthesis.
    write_file(files() / "notes.md", "intro\n   a needle here  \n-e marks a.*b( literally\n");
    // The colon in the name would break a parser that splits path, line and text at the first
    // colon.
    write_file(files() / "we:ird.txt", "one needle\n");
    write_file(files() / ".git" / "HEAD", "needle\n");
    // The two bytes are not valid UTF-8; each comes back as one U+FFFD, which keeps the reply
    // encodable as JSON.
    write_file(files() / "bad.txt", "needle \xff\xfe\n");
    write_file(files() / "many.txt", std::string(40, 'n') + "\n");
    std::string many;
    for (int i = 1; i <= 20; ++i) {
        many += "count " + std::to_string(i) + "\n";
    }
    write_file(files() / "many.txt", many);

    Reply reply = search("needle");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A set, because the order of hits across files is not promised here. It would hide
    // duplicates, so hit_count is checked separately.
    std::set<std::tuple<std::string, std::int64_t, std::string>> hits;
    const Json answer = reply.json();
    for (const Json& hit : answer.at("hits")) {
        hits.emplace(hit.at("rel_path"), hit.at("line"), hit.at("text"));
    }
    EXPECT_EQ(hits, (std::set<std::tuple<std::string, std::int64_t, std::string>>{
                        {"notes.md", 2, "a needle here"},
                        {"we:ird.txt", 1, "one needle"},
                        {"bad.txt", 1, "needle \xef\xbf\xbd\xef\xbf\xbd"}}));
    EXPECT_EQ(answer.at("hit_count"), 3);

    // The query looks like an option of rg and must still be searched for as text.
    reply = search("-e marks");
    EXPECT_EQ(reply.json().at("hit_count"), 1) << reply.body;
    reply = search("a.*b(");
    EXPECT_EQ(reply.json().at("hits").at(0).at("line"), 3) << reply.body;
    EXPECT_EQ(search("a.b").json().at("hit_count"), 0);
    EXPECT_EQ(search(" count ").json().at("query"), " count ");

    // Twenty lines match, and the limit cuts them to five.
    reply = search("count", 5);
    EXPECT_EQ(reply.json().at("hit_count"), 5) << reply.body;
    // The explicit length keeps the NUL in the query. Cut at the NUL it would be "need", which
    // would hit the needle lines.
    EXPECT_EQ(search(std::string("need\0le", 7)).json().at("hit_count"), 0);
    EXPECT_EQ(search("x", 201).status, 422);
    EXPECT_EQ(search("").status, 422);
    EXPECT_EQ(search("x", 30, 9).status, 404);
}

TEST_F(ProjectFileApi, SearchOutputIsReadAsAStreamAndTheSearchIsBounded) {
    write_file(files() / "a.txt", "x\n");
    const ProjectSearchIn request{1, "x", 5};
    {
        // Endless output: five lines are taken and rg is ended.
        FakeRg rg("root=\"\"; for a; do root=$a; done\nwhile :; do printf '%s/a.txt\\0001:hit\\n' \"$root\"; done\n");
        // The script keeps its last argument as the root and prints path, NUL, line number, colon
        // and text for ever. That this call returns at all shows that output is read as it arrives
        // and not collected until rg exits.
        const Json answer = api_projects_search(request);
        EXPECT_EQ(answer.at("hit_count"), 5) << answer.dump();
        EXPECT_EQ(answer.at("hits").at(0).dump(), R"({"rel_path":"a.txt","line":1,"text":"hit"})");
    }
    {
        // A search that never ends is stopped at its time-out, with everything it started. The
        // time-out leaves the script ample time to note its process ids first.
        FakeRg rg(
            "dir=$(dirname \"$0\")\nsleep 100000 &\necho $! > \"$dir/bg.pid\"\necho $$ > \"$dir/rg.pid\"\nsleep 100000\n");
        try {
            // Two seconds replace the usual limit so that the test stays short.
            api_projects_search(request, std::chrono::seconds(2));
            ADD_FAILURE() << "no time-out";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), 408);
            EXPECT_EQ(error.detail(), "search timed out");
        }
        // Both ids are checked because ending the script alone would leave its background sleep
        // running.
        for (const char* name : {"rg.pid", "bg.pid"}) {
            EXPECT_TRUE(irvo::test::process_gone(std::atoi(read_file(rg.folder() / name).c_str()))) << name;
        }
    }
    {
        irvo::test::ScopedEnv env;
        // PATH names a folder without rg, so the program cannot be found, and the reply must say
        // so.
        env.set("PATH", app_.outside().string());
        EXPECT_EQ(search("x").body, R"({"detail":"rg not installed"})");
    }
}

}  // namespace
}  // namespace irvo::routing
