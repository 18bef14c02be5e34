/*
 * Checks the file finder and the text search of a code workspace against one small tree of awkward
 * names, links, hidden folders and dependency folders. The fixture's constructor builds that tree
 * for each test; a payload then goes to find_code_workspace_files or search_code_workspace, and
 * the Json answer is compared with expected lists. Some tests change PATH to take the external
 * programs away, which brings out the fallback and the errors. Expected counts rest on the shared
 * tree, so a file added to the constructor can change results in several tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "common/process/process.h"
#include "tests/support/scoped_env.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

class FindAndSearch : public WorkspaceTest {
protected:
    FindAndSearch() {
        write_file(root() / "src" / "App.tsx", "export const App = 1;\n");
        write_file(root() / "src" / "lib" / "util.ts", "// TODO: fix: later\nconst x = 'todo';\n");
        write_file(root() / "src" / "index.ts", "import x from './lib/util';\n");
        write_file(root() / "README.md", "# Read me\n-e flag\n");
        write_file(root() / "-rf.md", "dash\n");
        write_file(root() / ".hidden" / "h.ts", "todo hidden\n");
        write_file(root() / "node_modules" / "dep" / "d.ts", "todo dep\n");
        write_file(root() / ".git" / "config", "todo git\n");
        write_file(root() / "we:ird.txt", "TODO colon\n");
        fs::create_directory_symlink(outside(), root() / "out");
        fs::create_symlink(outside() / "secret.txt", root() / "leak.ts");
    }

    // printed_lines gives back the printed lines, so the answer comes out through the captured
    // variable. A throw from the finder passes through to the tests that expect one.
    Json find(const Json& payload) {
        Json answer;
        printed_lines([&] { answer = find_code_workspace_files(ws(), payload); });
        return answer;
    }

    // The order of an answer is not checked, so lists are compared sorted by byte: '-' before '.',
    // then capitals, then small letters. Duplicates stay, so a file listed twice still fails.
    static std::vector<std::string> sorted(const Json& list) {
        std::vector<std::string> out = list.get<std::vector<std::string>>();
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(FindAndSearch, FindsByNameAndByPathPatternInsideTheRootOnly) {
    using Files = std::vector<std::string>;
    // fd for plain names, with find as its fallback for what fd takes as no pattern.
    EXPECT_EQ(sorted(find({{"filename", "App.tsx"}})["files"]), Files({"src/App.tsx"}));
    EXPECT_EQ(sorted(find({{"filename", ""}, {"pattern", "*.md"}})["files"]), Files({"-rf.md", "README.md"}));
    EXPECT_EQ(sorted(find({{"filename", "-rf"}})["files"]), Files({"-rf.md"}));
    // Name search covers .hidden but leaves out .git, node_modules and both links, which gives
    // seven files.
    EXPECT_EQ(sorted(find({{"filename", "."}})["files"]), Files({"-rf.md", ".hidden/h.ts", "README.md", "src/App.tsx",
                                                                 "src/index.ts", "src/lib/util.ts", "we:ird.txt"}));
    // The glob for path patterns: "**" neither enters links nor hidden folders.
    EXPECT_EQ(sorted(find({{"filename", "src/**/*.ts"}})["files"]), Files({"src/index.ts", "src/lib/util.ts"}));
    // Unlike the name search, the glob does list node_modules.
    EXPECT_EQ(sorted(find({{"filename", "**/*"}})["files"]),
              Files({"-rf.md", "README.md", "node_modules/dep/d.ts", "src/App.tsx", "src/index.ts", "src/lib/util.ts",
                     "we:ird.txt"}));
    EXPECT_EQ(sorted(find({{"filename", root().string() + "/src/*.ts"}})["files"]), Files({"src/index.ts"}));
    // A "\" pattern finds nothing through the glob; find then matches "*" across folders.
    EXPECT_EQ(sorted(find({{"filename", "src\\*.ts"}})["files"]), Files({"src/index.ts", "src/lib/util.ts"}));
    // The text of this pattern stays inside the root, but its matches lie behind a link to the
    // outside, so the result is empty instead of a 400.
    EXPECT_EQ(find({{"filename", "out/*.txt"}})["files"], Json::array());

    for (const std::string& pattern : {std::string("../outside/*.txt"), std::string("src/../../outside/*"),
                                       outside().string() + "/*.txt", std::string("/etc/*")}) {
        EXPECT_EQ(http_error([&] {
                      find({{"filename", pattern}});
                  }),
                  std::make_pair(400, std::string("path escapes workspace root")))
            << pattern;
    }

    // A number given as a string is accepted. file_count counts the files returned, 2 here, not
    // the seven that match.
    const Json limited = find({{"filename", "."}, {"max_results", "2"}});
    EXPECT_EQ(limited["file_count"], 2);
    EXPECT_EQ(limited["max_results"], 2);
    // Limits are cut to 1..500 and fractions dropped: -3 becomes 1, 900 becomes 500, 7.9 becomes
    // 7. Zero counts as not given and yields the default of 50.
    for (const auto& [given, clamped] : std::vector<std::pair<Json, int>>{{-3, 1}, {900, 500}, {7.9, 7}, {0, 50}}) {
        EXPECT_EQ(find({{"filename", "x"}, {"max_results", given}})["max_results"], clamped);
    }
    EXPECT_THROW(find({{"filename", "x"}, {"max_results", "many"}}), std::invalid_argument);
    // Workspace 999 does not exist, so a 400 instead of a 404 shows that the filename is checked
    // before the workspace is looked up.
    EXPECT_EQ(http_error([&] {
                  find_code_workspace_files(999, {{"filename", " "}});
              }),
              std::make_pair(400, std::string("filename is required")));

    const Json answer = find({{"pattern", "index.ts"}});
    EXPECT_EQ(answer, Json({{"ok", true},
                            {"workspace_id", ws()},
                            {"root_path", root().string()},
                            {"pattern", "index.ts"},
                            {"max_results", 50},
                            {"file_count", 1},
                            {"files", {"src/index.ts"}}}));
}

// A name that is not UTF-8 can be named back by no answer: the glob passes it over.
TEST_F(FindAndSearch, TheGlobPassesOverNamesThatAreNotUtf8) {
    write_file(root() / "docs" / "caf\xe9.md", "x\n");
    write_file(root() / "docs" / "note.md", "x\n");
    const Json answer = find({{"filename", "docs/*.md"}});
    EXPECT_EQ(answer["files"], Json({"docs/note.md"}));
    // dump() throws on a string that is not valid UTF-8, so this catches such a name anywhere in
    // the answer.
    EXPECT_NO_THROW(answer.dump());
}

TEST_F(FindAndSearch, FindFallsBackToFindWithoutFd) {
    // A PATH without fd: find answers every name pattern.
    const fs::path bin = top() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(which("find"), bin / "find");
    irvo::test::ScopedEnv env;
    env.set("PATH", bin.string());
    using Files = std::vector<std::string>;
    EXPECT_EQ(sorted(find({{"filename", "App.tsx"}})["files"]), Files({"src/App.tsx"}));
    EXPECT_EQ(sorted(find({{"filename", "util"}})["files"]), Files({"src/lib/util.ts"}));
    // Seven is also the length of the list for "." in the first test: the fallback has to leave
    // out the same folders and links as fd.
    EXPECT_EQ(find({{"filename", "."}})["file_count"], 7);

    env.set("PATH", (top() / "nothing").string());
    const auto [status, detail] = http_error([&] { find({{"filename", "App.tsx"}}); });
    EXPECT_EQ(status, 500);
    EXPECT_EQ(detail.rfind("find failed: ", 0), 0U);
}

TEST_F(FindAndSearch, SearchesLiterallyWithRg) {
    Json answer;
    // Each call overwrites the captured answer and also returns it, so a check on answer further
    // down refers to the latest search.
    const auto search = [&](const Json& payload) {
        printed_lines([&] { answer = search_code_workspace(ws(), payload); });
        return answer;
    };
    const auto paths = [](const Json& result) {
        std::vector<std::string> out;
        for (const Json& hit : result["hits"]) out.push_back(hit["path"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Paths = std::vector<std::string>;

    // Lower case matches any case, hidden files too; .git and node_modules stay out.
    EXPECT_EQ(paths(search({{"query", "  todo  "}})),
              Paths({".hidden/h.ts", "src/lib/util.ts", "src/lib/util.ts", "we:ird.txt"}));
    EXPECT_EQ(answer["query"], "todo");
    EXPECT_EQ(answer["glob"], nullptr);
    EXPECT_EQ(answer["max_hits"], 200);
    EXPECT_EQ(paths(search({{"query", "TODO"}})), Paths({"src/lib/util.ts", "we:ird.txt"}));
    const Json colon = search({{"query", "fix:"}})["hits"][0];
    EXPECT_EQ(colon, Json({{"path", "src/lib/util.ts"}, {"line", 1}, {"col", 10}, {"text", "// TODO: fix: later"}}));
    EXPECT_EQ(search({{"query", "TODO c"}})["hits"][0]["path"], "we:ird.txt");
    EXPECT_EQ(paths(search({{"query", "-e"}})), Paths({"README.md"}));
    EXPECT_EQ(paths(search({{"query", "todo"}, {"glob", "*.ts"}})),
              Paths({".hidden/h.ts", "src/lib/util.ts", "src/lib/util.ts"}));
    EXPECT_EQ(answer["glob"], "*.ts");
    // max_hits limits the hits per file, not the total: with 1, util.ts gives one of its two, h.ts
    // and we:ird.txt one each, which makes 3.
    EXPECT_EQ(search({{"query", "todo"}, {"max_hits", 1}})["hit_count"], 3);
    EXPECT_EQ(search({{"query", "todo"}, {"max_hits", "5000"}})["max_hits"], 2000);
    // The word stands in the file outside the root that leak.ts and out lead to, so no hits means
    // that the search follows neither link.
    EXPECT_EQ(search({{"query", "secret"}}), Json({{"ok", true},
                                                   {"workspace_id", ws()},
                                                   {"root_path", root().string()},
                                                   {"query", "secret"},
                                                   {"glob", nullptr},
                                                   {"max_hits", 200},
                                                   {"hit_count", 0},
                                                   {"hits", Json::array()}}));

    EXPECT_EQ(http_error([&] {
                  search_code_workspace(999, {{"query", " "}});
              }),
              std::make_pair(400, std::string("query is required")));
    EXPECT_EQ(http_error([&] { search({{"query", "x"}, {"glob", "{"}}); }).first, 400);  // rg refuses the glob

    irvo::test::ScopedEnv env;
    env.set("PATH", (top() / "nothing").string());
    EXPECT_EQ(http_error([&] {
                  search({{"query", "x"}});
              }),
              std::make_pair(500, std::string("ripgrep (rg) not found. Install ripgrep to use workspace search.")));
}

TEST_F(FindAndSearch, AnUnreadableFileKeepsTheOtherHits) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_file(root() / "locked.txt", "todo locked\n");
    fs::permissions(root() / "locked.txt", fs::perms::none);
    Json answer;
    printed_lines([&] { answer = search_code_workspace(ws(), {{"query", "todo"}}); });
    // rg ends with an error status when it cannot open a file, even if it printed matches. The
    // constructor's tree alone has four matching lines, so the bound of 3 is met only if those
    // hits survive that status.
    EXPECT_GE(answer["hit_count"].get<int>(), 3);
}

}  // namespace
}  // namespace irvo::workspaces::test
