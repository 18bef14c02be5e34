/*
 * Checks how summaries of files and of a whole project are asked of the cloud chat endpoint,
 * stored and reused. A test stores extracts and summaries in the tables, scripts the fake cloud's
 * replies, calls one of the two ensure functions, then compares its result, the requests sent and
 * the rows left behind. A file's summary is reused while its hash matches the extract's; the
 * project's summary is rebuilt on each call from the file summaries, making those that are absent
 * first. A failed request leaves the stored row as it was.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "tests/knowledge/knowledge_fixture.h"

namespace irvo::knowledge::test {
namespace {

// Compared with the sent system message character by character, so a change to the prompt's
// wording has to be made here as well.
constexpr const char* FILE_SYSTEM_PROMPT =
    "Summarize a single project file for later retrieval.\nOUTPUT FORMAT (STRICT):\n"
    "- Output VALID JSON ONLY with keys:\n  - file_purpose: string\n  - key_topics: array of short strings\n"
    "  - important_entities: array of short strings\n  - how_to_use: string\n  - pitfalls: array of short strings\n"
    "Rules:\n- No citations.\n- No markdown.\n- Be faithful to the text.\n";

// The project prompt's counterpart, compared with the system message of the last request of a
// project build.
constexpr const char* PROJECT_SYSTEM_PROMPT =
    "Build a project-level summary from file summaries.\nOUTPUT FORMAT (STRICT):\n"
    "- Output VALID JSON ONLY with keys:\n  - project_purpose: string\n"
    "  - file_map: array of {filename: string, one_liner: string}\n"
    "  - recommended_workflow: array of short strings\n  - common_tasks: array of short strings\n"
    "  - risks_or_gotchas: array of short strings\nRules:\n- No citations.\n- No markdown.\n- Keep it actionable.\n";

class SummaryCacheTest : public KnowledgeTest {
protected:
    // A second call for the same file replaces its hash and text, which is how a test plays a file
    // with new content. The character count is stored as 0 whatever the text's length, so no
    // expected result here rests on it.
    void store_extract(std::int64_t file_id, const std::string& sha, const std::string& text) const {
        run("INSERT INTO project_file_extracts (project_file_id, project_id, user_id, sha256, extracted_text, "
            "extracted_chars) VALUES ($1, $2, $3, $4, $5, 0) ON CONFLICT (project_file_id) DO UPDATE SET "
            "sha256 = EXCLUDED.sha256, extracted_text = EXCLUDED.extracted_text",
            file_id, project_id_, user_id_, sha, text);
    }

    // Giving a hash other than the extract's makes the summary stale from the start.
    void store_file_summary(std::int64_t file_id, const std::string& sha, const std::string& summary) const {
        run("INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
            "VALUES ($1, $2, $3, $4, $5)",
            file_id, project_id_, user_id_, sha, summary);
    }

    // Joins hash and summary as "hash|summary", so that one comparison checks both, and also that
    // the file has exactly one row.
    std::vector<std::string> stored_file_summary(std::int64_t file_id) const {
        return column("SELECT sha256 || '|' || summary FROM project_file_summaries WHERE project_file_id = $1",
                      file_id);
    }

    // The system and user texts of every chat request so far.
    std::vector<std::pair<std::string, std::string>> chat_messages() const {
        // Relies on each request holding the system message first and the user message second.
        std::vector<std::pair<std::string, std::string>> messages;
        for (const std::string& body : bodies("/api/local/chat")) {
            const Json request = parse_json(body);
            messages.emplace_back(request["messages"][0]["content"], request["messages"][1]["content"]);
        }
        return messages;
    }
};

// ---------------------------------------------------------------------------------------------
// One file's summary

TEST_F(SummaryCacheTest, FileSummaryIsAskedOnceStoredAsOneLineJsonAndServedFromTheCache) {
    const std::int64_t file = add_file("a.md");
    // The spaces around the hash are dropped before it is stored with the summary, as "abc" below,
    // and they must not make the second call miss the cache. The text keeps its own line break,
    // hence the two at the end of the expected prompt.
    store_extract(file, " abc ", "Hello\n");
    // The reply spans several lines so that the rewriting to one line shows. Key order, the
    // non-ASCII letters and the 1.0 must survive it.
    cloud_.on("POST", "/api/local/chat",
              chat_reply("{\n \"file_purpose\": \"Grüße\",\n \"key_topics\": [\"x\", \"y\"], \"n\": 1.0}"));

    const std::string expected = R"({"file_purpose": "Grüße", "key_topics": ["x", "y"], "n": 1.0})";
    EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file), expected);
    EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file), expected);

    const std::vector<std::string> requests = bodies("/api/local/chat");
    ASSERT_EQ(requests.size(), 1u);
    // The raw body is compared, so the escaping of non-ASCII text and the layout count too. The
    // pack id is the one chosen in the fixture's SetUp.
    EXPECT_EQ(requests[0],
              dumps_ascii(Json{{"messages", Json::array({Json{{"role", "system"}, {"content", FILE_SYSTEM_PROMPT}},
                                                         Json{{"role", "user"},
                                                              {"content",
                                                               "Summarize this file.\n\n"
                                                               "[FILE_EXTRACT]\nHello\n\n"}}})},
                               {"mode", "full"},
                               {"pack_id", "general"}}));
    EXPECT_EQ(stored_file_summary(file), std::vector<std::string>{"abc|" + expected});
}

TEST_F(SummaryCacheTest, FileSummaryIsMadeAgainForNewContentOrABlankSummary) {
    // Three reasons not to use a stored summary: its hash differs from the extract's, it is blank
    // although the hash matches, or its row belongs to another project.
    const std::int64_t changed = add_file("changed.md");
    const std::int64_t blank = add_file("blank.md");
    const std::int64_t other_project = add_file("other.md");
    store_extract(changed, "new", "text");
    store_file_summary(changed, "old", "{\"file_purpose\": \"old\"}");
    store_extract(blank, "h", "text");
    store_file_summary(blank, "h", "  \n ");
    store_extract(other_project, "h", "text");
    // Written by hand because store_file_summary would file the row under the test project.
    run("INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
        "VALUES ($1, $2, $3, 'h', 'elsewhere')",
        other_project, new_project("Other"), user_id_);
    cloud_.on("POST", "/api/local/chat", chat_reply("  plain words  "));

    for (const std::int64_t file : {changed, blank, other_project}) {
        EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file), "plain words");
    }
    EXPECT_EQ(bodies("/api/local/chat").size(), 3u);
    EXPECT_EQ(stored_file_summary(changed), std::vector<std::string>{"new|plain words"});
    // A single value means that the existing row was taken over by this project and no second one
    // was added beside it.
    EXPECT_EQ(column("SELECT project_id FROM project_file_summaries WHERE project_file_id = $1", other_project),
              std::vector<std::string>{std::to_string(project_id_)});
}

TEST_F(SummaryCacheTest, RepliesThatAreNotAJsonObjectAreStoredTrimmed) {
    const std::int64_t file = add_file("a.md");
    store_extract(file, "h", "text");
    // An array, fenced JSON, a JSON string and an empty reply: none parses as an object, so the
    // text is kept, fences and quotes included. The empty reply gives an empty text, not a missing
    // value.
    for (const std::string reply : {"[1, 2]", "```json\n{\"a\": 1}\n```", "\"text\"", ""}) {
        cloud_.on("POST", "/api/local/chat", chat_reply(reply));
        // The hash stays "h" throughout, so without this the summary from the previous round would
        // be served and the new reply never requested.
        run("DELETE FROM project_file_summaries");
        EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file), trim(reply));
    }
}

TEST_F(SummaryCacheTest, NoExtractOrABlankOneGivesNothingWithoutACall) {
    const std::int64_t none = add_file("none.md");
    const std::int64_t blank = add_file("blank.md");
    // White space alone counts as blank, even though an extract row exists.
    store_extract(blank, "h", " \n\t ");
    EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, none), std::nullopt);
    EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, blank), std::nullopt);
    EXPECT_EQ(ensure_project_file_summary_cached(user_id_, ProjectId{new_project("Other")}, blank), std::nullopt);
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SummaryCacheTest, LongExtractsAreSentAsHeadMarkerAndTailByCharacters) {
    const std::int64_t file = add_file("big.md");
    cloud_.on("POST", "/api/local/chat", chat_reply("s"));
    // Exactly at the limit of 120000 characters, so it is sent whole.
    const std::string whole(120000, 'a');
    store_extract(file, "h1", whole);
    ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file);

    std::string longer;
    // Each "é" takes two bytes in UTF-8, so a limit or cut counted in bytes would give a different
    // prompt.
    for (int i = 0; i < 80000; ++i) longer += "é";
    longer += "MIDDLE";
    for (int i = 0; i < 39995; ++i) longer += "b";  // 120001 characters
    // The new hash makes the second call ask again; under "h1" the first summary would be
    // returned.
    store_extract(file, "h2", longer);
    ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file);

    const auto messages = chat_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].second, "Summarize this file.\n\n[FILE_EXTRACT]\n" + whole + "\n");
    // One character over the limit: the first 80000 and the last 40000 are kept (5 of "IDDLE" and
    // 39995 of "b"), so only the "M" is lost.
    EXPECT_EQ(messages[1].second, "Summarize this file.\n\n[FILE_EXTRACT]\n" + cp_prefix(longer, 80000) +
                                      "\n\n[...TRUNCATED...]\n\n" + "IDDLE" + std::string(39995, 'b') + "\n");
}

TEST_F(SummaryCacheTest, AFailingCloudCallLeavesTheStoredSummary) {
    const std::int64_t file = add_file("a.md");
    store_extract(file, "new", "text");
    // The old hash forces a request. Its failure reaches the caller, and the row must still hold
    // both the old hash and the old text.
    store_file_summary(file, "old", "kept");
    cloud_.on("POST", "/api/local/chat", reply(500, R"({"detail": "busy"})"));
    EXPECT_THROW(ensure_project_file_summary_cached(user_id_, ProjectId{project_id_}, file), std::runtime_error);
    EXPECT_EQ(stored_file_summary(file), std::vector<std::string>{"old|kept"});
}

// ---------------------------------------------------------------------------------------------
// The project's summary

TEST_F(SummaryCacheTest, ProjectWithoutFilesHasItsSummaryDeletedWithoutACall) {
    // A summary left from when the project had files must not outlive them.
    run("INSERT INTO project_summaries (project_id, user_id, summary) VALUES ($1, $2, 'old')", project_id_, user_id_);
    EXPECT_EQ(ensure_project_summary_cached(user_id_, ProjectId{project_id_}), std::nullopt);
    EXPECT_EQ(column("SELECT count(*) FROM project_summaries"), std::vector<std::string>{"0"});
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(SummaryCacheTest, ProjectSummaryIsBuiltFromEveryFilesSummaryAndReplacedOnEachCall) {
    // The names differ on purpose: surrounding spaces are trimmed, an empty name becomes "file",
    // but a name of spaces alone ends up empty, since the fallback looks at the untrimmed name.
    const std::int64_t stored = add_file("stored.md");
    const std::int64_t failing = add_file("  failing.md ");
    const std::int64_t without_extract = add_file("");
    const std::int64_t long_one = add_file("long.md");
    const std::int64_t exact = add_file("   ");
    store_extract(stored, "new-hash", "text");
    // The hash is out of date, yet the project build uses this summary as it is, trimmed, and asks
    // for no new one.
    store_file_summary(stored, "old-hash", "  {\"file_purpose\": \"Ünïcode\"}  ");
    store_extract(failing, "h", "text");
    // One character over the limit of 6000 is cut and gets an ellipsis; exactly 6000, as in the
    // next line, stays whole.
    store_file_summary(long_one, "h", std::string(6001, 'L'));
    store_file_summary(exact, "h", std::string(6000, 'E'));
    // The first reply goes to failing.md, the one file that has an extract but no summary, and the
    // second to the project. The failure is printed and the build goes on with an empty summary
    // for that file.
    cloud_.on_sequence("POST", "/api/local/chat",
                       {reply(500, R"({"detail": "busy"})"), chat_reply("{\"project_purpose\": \"Demo ✓\"}")});

    std::optional<std::string> result;
    const std::vector<std::string> lines =
        printed_lines([&] { result = ensure_project_summary_cached(user_id_, ProjectId{project_id_}); });

    EXPECT_EQ(result, R"({"project_purpose": "Demo ✓"})");
    EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT SUMMARY] file summary generation failed: failing.md "
                                              "std::runtime_error: Cloud LLM error (500): busy"});
    const auto messages = chat_messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].first, PROJECT_SYSTEM_PROMPT);
    // The file summaries travel as strings inside a JSON list, so their own quotes are escaped,
    // while non-ASCII letters stay as they are. The files follow the order in which they were
    // added.
    EXPECT_EQ(messages[1].second,
              "Summarize this project from the file summaries.\n\n"
              R"({"files": [{"filename": "stored.md", "summary": "{\"file_purpose\": \"Ünïcode\"}"}, )"
              R"({"filename": "failing.md", "summary": ""}, {"filename": "file", "summary": ""}, )"
              R"({"filename": "long.md", "summary": ")" +
                  std::string(6000, 'L') + "\u2026" +
                  R"("}, )"
                  R"({"filename": "", "summary": ")" +
                  std::string(6000, 'E') + R"("}]})");
    EXPECT_EQ(column("SELECT summary FROM project_summaries WHERE project_id = $1", project_id_),
              std::vector<std::string>{R"({"project_purpose": "Demo ✓"})"});

    // No freshness test: the next call asks again (the failed file's summary, too) and replaces the row.
    cloud_.on("POST", "/api/local/chat", chat_reply("  second  "));
    EXPECT_EQ(ensure_project_summary_cached(user_id_, ProjectId{project_id_}), "second");
    // Two requests from the first call and two from this one: failing.md, for which nothing had
    // been stored, and then the project.
    EXPECT_EQ(bodies("/api/local/chat").size(), 4u);
    EXPECT_EQ(column("SELECT summary FROM project_summaries"), std::vector<std::string>{"second"});
    (void)without_extract;
}

TEST_F(SummaryCacheTest, AFailingProjectCallLeavesTheStoredProjectSummaryAndTheNewFileSummaries) {
    const std::int64_t file = add_file("a.md");
    store_extract(file, "h", "text");
    run("INSERT INTO project_summaries (project_id, user_id, summary) VALUES ($1, $2, 'old')", project_id_, user_id_);
    // The replies are used in order: the file's summary succeeds, then the project's request
    // fails.
    cloud_.on_sequence("POST", "/api/local/chat", {chat_reply("file summary"), reply(502, "bad gateway")});

    EXPECT_THROW(ensure_project_summary_cached(user_id_, ProjectId{project_id_}), std::runtime_error);
    EXPECT_EQ(column("SELECT summary FROM project_summaries"), std::vector<std::string>{"old"});
    // The file's summary is stored before the project is asked for, so the failure does not undo
    // it and a later call can use it.
    EXPECT_EQ(stored_file_summary(file), std::vector<std::string>{"h|file summary"});
}

}  // namespace
}  // namespace irvo::knowledge::test
