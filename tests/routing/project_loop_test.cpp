/*
 * Follows a user message through the project loop: wording becomes search queries, hits become
 * line windows, and windows become numbered text. The first tests check these steps one by one;
 * the later ones run projects_tool_loop whole, which lists the files, searches, adds fallback
 * queries when little is found and shows the top of files when nothing is. A fake rg script
 * records which searches really run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tarvel/routing/routing_internal.h"
#include "common/process/process.h"
#include "common/text/white_space.h"
#include "tests/projects/project_app.h"
#include "tests/routing/fake_rg.h"
#include "tests/support/printed_lines.h"

namespace irvo::routing {
namespace {

using irvo::test::read_file;
using irvo::test::write_file;
using projects::test::ProjectApp;
namespace fs = std::filesystem;

std::vector<std::string> queries(std::string_view text) {
    return _project_queries_from_user_text(text);
}

// The query tables are arrays of different sizes, hence the template; copying into strings gives
// them the type that queries() returns, so the two can be compared.
template <std::size_t N>
std::vector<std::string> table(const std::array<std::string_view, N>& entries) {
    return std::vector<std::string>(entries.begin(), entries.end());
}

TEST(ProjectQueries, TheWordingChoosesATableOrTheMessageWords) {
    EXPECT_EQ(queries("What files do we have?"), table(PROJECT_FILES_QUERIES));
    EXPECT_EQ(queries("Give me an OVERVIEW"), table(PROJECT_OVERVIEW_QUERIES));
    EXPECT_EQ(queries("How could my projects improve?"), table(PROJECT_IMPROVE_QUERIES));
    // A message that fits both the files and the overview wording gets the files table.
    EXPECT_EQ(queries("list files and an overview"), table(PROJECT_FILES_QUERIES));
    // "list all files" is not the wording of the files table, so the words are used. "Can", "you"
    // and "all" drop out for having three letters.
    EXPECT_EQ(queries("Can you list all files"), (std::vector<std::string>{"list", "files"}));
    // Punctuation is stripped from the ends of a word but kept inside it, as in parser.c.
    EXPECT_EQ(queries("Explain (parser.c) now!"), (std::vector<std::string>{"Explain", "parser.c"}));
    // Words of 4 to 32 characters are kept: "abc" and the run of 33 are dropped, "abcd" and the
    // run of 32 stay.
    EXPECT_EQ(queries("abc abcd " + std::string(32, 'x') + " " + std::string(33, 'y') + " one two three four five"),
              (std::vector<std::string>{"abcd", std::string(32, 'x'), "three", "four", "five"}));
    // Repeats survive this step; the loop drops them later, when it searches.
    EXPECT_EQ(queries("data data data"), (std::vector<std::string>{"data", "data", "data"}));
    EXPECT_EQ(queries("«Überblick» straße"), (std::vector<std::string>{"«Überblick»", "straße"}));
    EXPECT_EQ(queries(""), std::vector<std::string>{});
    // Every white space of str.split() cuts; the words after the fifth taken are not read.
    EXPECT_EQ(queries("alpha\u3000beta\u00a0gamma\tdelta\n\repsilon zeta"),
              (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "epsilon"}));
    EXPECT_EQ(queries("  last word here\u2028 lonely"), (std::vector<std::string>{"last", "word", "here", "lonely"}));
    EXPECT_EQ(PROJECT_FALLBACK_QUERIES.size(), 9U);
}

class ProjectLoop : public ::testing::Test {
protected:
    // Line n of code.py reads "line n", so a wrong window shows at once in the expected text. With
    // 100 lines there is room to test clamping at both ends.
    void SetUp() override {
        ASSERT_EQ(app_.create(), 1);
        std::string text;
        for (int i = 1; i <= 100; ++i) {
            text += "line " + std::to_string(i) + "\n";
        }
        write_file(files() / "code.py", text);
    }

    fs::path files() const { return app_.root() / "1" / "files"; }

    static Json hit(const std::string& rel_path, std::int64_t line) { return {{"rel_path", rel_path}, {"line", line}}; }

    // Reduces slices to their start and end lines, in order, so a window test need not spell out
    // the text.
    static std::vector<std::pair<std::int64_t, std::int64_t>> ranges(const Json& slices) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const Json& slice : slices) {
            out.emplace_back(slice.at("start_line"), slice.at("end_line"));
        }
        return out;
    }

    ProjectApp app_;
};

TEST_F(ProjectLoop, EvidenceTakesOneWindowPerTwentyLineBlock) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    // Blocks are the line number divided by 20, so 21 and 39 are both in block 1. The first hit
    // sets the window, 12 lines to each side: 21 - 12 = 9 and 21 + 12 = 33.
    EXPECT_EQ(ranges(build_project_evidence(1, Json::array({hit("code.py", 21), hit("code.py", 39)}))),
              (Ranges{{9, 33}}));
    EXPECT_EQ(ranges(build_project_evidence(1, Json::array({hit("code.py", 19), hit("code.py", 20)}))),
              (Ranges{{7, 31}, {8, 32}}));
    // 5 - 12 would be negative and is raised to 1; the far end stays 5 + 12 = 17.
    EXPECT_EQ(ranges(build_project_evidence(1, Json::array({hit("code.py", 5)}))), (Ranges{{1, 17}}));
    // The last two arguments are the most windows to return and the lines on each side: 98 - 18 =
    // 80, and 98 + 18 = 116 is cut to the file's 100.
    EXPECT_EQ(ranges(build_project_evidence(1, Json::array({hit("code.py", 98)}), 5, 18)), (Ranges{{80, 100}}));
    // Hits with a bad line, path or shape are skipped one by one, so a single one cannot spoil the
    // evidence from the others.
    const Json ignored = Json::array({hit("code.py", 0), Json{{"rel_path", "code.py"}}, hit("", 5),
                                      hit("missing.py", 5), hit("../code.py", 5), Json("not a hit")});
    EXPECT_EQ(build_project_evidence(1, ignored), Json::array());

    Json many = Json::array();
    for (int line = 1; line <= 100; line += 20) {
        many.push_back(hit("code.py", line));
    }
    // 81 and 99 share block 4, so these six hits can give five windows at most.
    many.push_back(hit("code.py", 99));
    EXPECT_EQ(ranges(build_project_evidence(1, many, 3, 0)), (Ranges{{1, 1}, {21, 21}, {41, 41}}));
    EXPECT_EQ(build_project_evidence(1, many).size(), 5U);
}

TEST_F(ProjectLoop, EvidenceTextNumbersEachLineUnderItsHeader) {
    const Json slices =
        Json::array({_project_read_slice(1, "code.py", 3, 4), _project_read_slice(1, "code.py", 10, 10)});
    // A slice's header begins with a newline and slices are joined by another, which leaves a
    // blank line between them.
    EXPECT_EQ(render_project_evidence(slices),
              "\n--- code.py:L3-L4 ---\n3: line 3\n4: line 4\n\n--- code.py:L10-L10 ---\n10: line 10");
    EXPECT_EQ(render_project_evidence(Json::array()), "");
    // The "lines" key may be absent; the header is then shown alone.
    EXPECT_EQ(render_project_evidence(Json::array({Json{{"rel_path", "e"}, {"start_line", 1}, {"end_line", 0}}})),
              "\n--- e:L1-L0 ---");
    // A line without its text shows the number alone.
    EXPECT_EQ(render_project_evidence(Json::array({Json{
                  {"rel_path", "e"}, {"start_line", 4}, {"end_line", 4}, {"lines", Json::array({Json{{"n", 4}}})}}})),
              "\n--- e:L4-L4 ---\n4: ");
}

TEST_F(ProjectLoop, GathersEvidenceForAQuestion) {
    write_file(files() / "api.py", "import os\n\ndef handler():\n    return parse_order(request)\n");
    const Json result = projects_tool_loop(1, "Where is parse_order called?");
    EXPECT_EQ(result.at("files"), Json::array({"api.py", "code.py"}));
    EXPECT_EQ(result.at("evidence_text"),
              "\n--- api.py:L1-L4 ---\n1: import os\n2: \n3: def handler():\n4:     return parse_order(request)");
    EXPECT_EQ(result.at("evidence_slices").size(), 1U);
    std::vector<std::string> keys;
    for (const auto& item : result.items()) {
        keys.push_back(item.key());
    }
    // Keys keep the order in which they were added; sorted by name, "files" would come last.
    EXPECT_EQ(keys, (std::vector<std::string>{"files", "evidence_slices", "evidence_text"}));
}

TEST_F(ProjectLoop, WithoutHitsTheTopOfTheFirstTwoFilesIsShown) {
    // An empty file whose name sorts first takes one of the two places and gives the window 1 to
    // 0, so zz.txt is left out.
    write_file(files() / "a-empty.txt", "");
    write_file(files() / "zz.txt", "last\n");
    const Json result = projects_tool_loop(1, "nothing matches zqxj");
    EXPECT_EQ(ranges(result.at("evidence_slices")),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 0}, {1, 100}}));
    const std::string text = result.at("evidence_text");
    EXPECT_TRUE(text.starts_with("\n--- a-empty.txt:L1-L0 ---\n\n--- code.py:L1-L100 ---\n1: line 1\n")) << text;
}

TEST_F(ProjectLoop, AMissingProjectGivesOneLogLineAndNoEvidence) {
    Json result;
    // The result is assigned inside the lambda because the helper returns the printed lines. The
    // missing project must not throw out of the loop.
    const std::vector<std::string> lines =
        irvo::test::printed_lines([&] { result = projects_tool_loop(7, "what files"); });
    EXPECT_EQ(result.dump(), R"({"files":[],"evidence_slices":[],"evidence_text":""})");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0],
              "[PROJECT LOOP] list_files failed: irvo::HttpError: project not found: " + (app_.root() / "7").string());
}

TEST_F(ProjectLoop, FallbackQueriesRunOnlyWhenTheFirstPassFindsLittle) {
    // Looked up before the fake rg exists: the script hands over to this path, and a later lookup
    // could find the script itself.
    const std::string real_rg = which("rg");
    ASSERT_FALSE(real_rg.empty());
    const fs::path log = app_.outside() / "queries.log";
    fs::create_directories(app_.outside());
    // The script logs the argument after "--", which is the query, then runs the real rg with the
    // same arguments, so hits stay genuine.
    test::FakeRg rg("prev=''; for a; do [ \"$prev\" = -- ] && printf '%s\\n' \"$a\" >> '" + log.string() +
                    "'; prev=$a; done\nexec '" + real_rg + "' \"$@\"\n");
    // Which queries run, not when the shared budget stops them (the next test covers that): on a
    // loaded machine the first pass alone may spend the usual budget and leave no fallback.
    const auto searched = [&](const std::string& message) {
        // The script appends to the log, so it is removed first to keep one call's queries apart
        // from the next.
        fs::remove(log);
        projects_tool_loop(1, message, std::chrono::minutes(10));
        return irvo::test::split_lines(read_file(log));
    };

    // Six hits are enough to skip the fallback; with the five written next it runs in full after
    // the first query.
    write_file(files() / "notes.txt", "alpha\nalpha\nalpha\nalpha\nalpha\nalpha\n");
    EXPECT_EQ(searched("alpha"), std::vector<std::string>{"alpha"});

    write_file(files() / "notes.txt", "alpha\nalpha\nalpha\nalpha\nalpha\n");
    std::vector<std::string> expected = {"alpha"};
    expected.insert(expected.end(), PROJECT_FALLBACK_QUERIES.begin(), PROJECT_FALLBACK_QUERIES.end());
    EXPECT_EQ(searched("alpha"), expected);

    expected[0] = "data";
    // The three equal words are searched once, and as nothing matches, the whole fallback follows.
    EXPECT_EQ(searched("data data data"), expected);

    // Queries already searched are not searched again.
    std::vector<std::string> files_then_fallback = table(PROJECT_FILES_QUERIES);
    for (std::string_view query : PROJECT_FALLBACK_QUERIES) {
        // The expected list leaves this entry out of the fallback part, as the files table has
        // already searched it.
        if (query != "PROJECTS_ROOT") {
            files_then_fallback.emplace_back(query);
        }
    }
    for (std::string& query : files_then_fallback) {
        // Queries are trimmed before they reach rg, so table entries with blanks around them are
        // logged without.
        query = trim(query);
    }
    EXPECT_EQ(searched("what files are there"), files_then_fallback);
}

TEST_F(ProjectLoop, TheSearchesOfOneCallShareATimeBudget) {
    // Each search would run far past the budget: the first one spends it, so no other starts.
    test::FakeRg rg("echo \"$*\" >> \"$(dirname \"$0\")/calls\"\nsleep 100000\n");
    const Json result = projects_tool_loop(1, "what files", std::chrono::seconds(2));
    const std::string calls = read_file(rg.folder() / "calls");
    // The script writes one line per run, so one newline means one search was started.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
    // Listing does not go through rg, so the files are still named and the top of code.py serves
    // as evidence after the budget is spent.
    EXPECT_EQ(result.at("files"), Json::array({"code.py"}));
    EXPECT_TRUE(result.at("evidence_text").get<std::string>().starts_with("\n--- code.py:L1-L100 ---"));
}

}  // namespace
}  // namespace irvo::routing
