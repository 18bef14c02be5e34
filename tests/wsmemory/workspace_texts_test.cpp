/*
 * Tests the three texts a chat model writes about a workspace: the snippet, the summary and the
 * history lines. A test seeds index rows, files or an earlier document, queues replies on the fake
 * cloud, makes the call, and then looks at the request that was sent, the answer and the stored
 * document. The three calls share one document with the project memory, so the tests also check
 * that sibling keys survive. Requests pile up over a test, so an index into them counts from its
 * first chat call. Failed calls must leave the document as it was.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/log.h"
#include "tests/support/repeat.h"
#include "tests/support/run_together.h"
#include "tests/wsmemory/wsmemory_fixture.h"

namespace irvo::wsmemory::test {
namespace {

using irvo::test::repeat;
using irvo::test::write_file;
using storage::test::unordered;

class WorkspaceTextsTest : public WorkspaceMemoryTest {
protected:
    Json sent_body(std::size_t index = 0) const { return parse_json(chat_requests().at(index).body); }
    std::string sent_prompt(std::size_t index = 0) const {
        return sent_body(index)["messages"][0]["content"].get<std::string>();
    }

    // Odd numbers speak as user and even ones as assistant, with contents m1, m2 and so on, so a
    // transcript shows which messages were taken.
    static Json messages(int count) {
        Json list = Json::array();
        for (int i = 1; i <= count; ++i) {
            list.push_back(Json{{"role", i % 2 ? "user" : "assistant"}, {"content", "m" + std::to_string(i)}});
        }
        return list;
    }
};

TEST_F(WorkspaceTextsTest, SnippetFromTheIndexedFiles) {
    EXPECT_EQ(update_workspace_snippet(id_, "sk"), Json({{"ok", false}, {"error", "No files indexed"}}));
    EXPECT_TRUE(chat_requests().empty());

    // Index rows are enough for the snippet: neither file exists on disk. README.md is listed
    // first in the prompt though it is added second.
    index_file("src/main.c", 120);
    index_file("README.md", 7);
    store_document(Json{{"project_v1", {{"goals", {"g"}}}}, {"index_v1", {{"files", Json::array()}}}});
    // The reply is trimmed first and then cut, so the first 400 letters remain; cutting before
    // trimming would leave only 398.
    chat_replies({"  " + repeat("s", 450) + "\n"});
    Json answer;
    const auto lines = printed_lines([&] { answer = update_workspace_snippet(id_, "sk-key"); });
    const std::string snippet = repeat("s", 400);
    EXPECT_EQ(answer, Json({{"ok", true}, {"snippet", snippet}}));
    // The log shows the model's words as a short preview.
    EXPECT_EQ(lines, std::vector<std::string>{"[WORKSPACE SNIPPET] Updated: " + log_preview(snippet)});

    const fakes::RecordedRequest request = chat_requests().at(0);
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-key");
    // The whole body is compared as text, which fixes the key order, the prompt's wording and the
    // sentence used when no snippet is stored yet.
    EXPECT_EQ(request.body,
              "{\"messages\": [{\"role\": \"user\", \"content\": \"Based on these project files, write a 2-3 line "
              "summary (max 200 chars).\\nBe specific about what this codebase IS and what it DOES.\\n\\nFILES:\\n- "
              "README.md (7 bytes)\\n- src/main.c (120 bytes)\\n\\nCURRENT SUMMARY: This is a new workspace.\\n\\n"
              "Write ONLY the summary, nothing else:\"}], \"model\": \"claude-haiku-3-5\", \"pack_id\": \"code\"}");

    const Json stored = document();
    EXPECT_EQ(stored["snippet"], snippet);
    EXPECT_TRUE(stored.contains("snippet_updated"));
    EXPECT_EQ(stored["project_v1"], Json({{"goals", {"g"}}}));
    EXPECT_EQ(stored["index_v1"], Json({{"files", Json::array()}}));

    // The old snippet goes into the next prompt; no key sends no Authorization header.
    chat_replies({"second"});
    update_workspace_snippet(id_);
    EXPECT_NE(sent_prompt(1).find("\nCURRENT SUMMARY: " + snippet + "\n"), std::string::npos);
    EXPECT_EQ(chat_requests().at(1).header("Authorization"), "");
    chat_replies({"third"});
    update_workspace_snippet(id_, "");
    EXPECT_EQ(chat_requests().at(2).header("Authorization"), "");
}

TEST_F(WorkspaceTextsTest, SummaryChecksTheWorkspaceAndItsFiles) {
    EXPECT_EQ(update_workspace_summary(user_id_, WorkspaceId{id_ + 50}),
              Json({{"ok", false}, {"error", "Workspace not found"}}));
    // Another user's workspace is not found either, nor is it read.
    const auto other =
        run("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id")[0][0].as<std::int64_t>();
    EXPECT_EQ(update_workspace_summary(UserId{other}, WorkspaceId{id_}),
              Json({{"ok", false}, {"error", "Workspace not found"}}));

    // The row exists but its folder was never created, which is a different error from an unknown
    // workspace.
    const std::int64_t gone = add_workspace((root() / "missing").string());
    Json answer;
    EXPECT_EQ(
        printed_lines([&] { answer = update_workspace_summary(user_id_, WorkspaceId{gone}); }),
        std::vector<std::string>{"[WORKSPACE SUMMARY] root_path doesn't exist: " + (root() / "missing").string()});
    EXPECT_EQ(answer["error"], "Workspace directory doesn't exist");

    // deleted.c has an index row and no file, so unlike the snippet the summary finds nothing to
    // describe.
    index_file("deleted.c", 3);
    EXPECT_EQ(printed_lines([&] { answer = update_workspace_summary(user_id_, WorkspaceId{id_}); }),
              std::vector<std::string>{"[WORKSPACE SUMMARY] No real files found in " + root().string()});
    EXPECT_EQ(answer, Json({{"ok", false}, {"error", "No files exist in workspace"}}));
    EXPECT_TRUE(chat_requests().empty());
    EXPECT_TRUE(document().is_null());
}

TEST_F(WorkspaceTextsTest, SummaryPromptAndCuts) {
    write_file(root() / "app.py", "print()\n");
    index_file("app.py", 8);
    index_file("deleted.c", 3);
    // Of the three index rows only app.py is a regular file: deleted.c is missing and folder.c is
    // a directory. That is why the log counts 1 and the prompt lists one name.
    std::filesystem::create_directories(root() / "folder.c");
    index_file("folder.c", 0);
    store_document(Json{{"snippet", "A snippet."}});

    // The prompt asks for 800 characters at most, yet a reply of 1200 is stored uncut.
    chat_replies({repeat("x", 1200)});
    Json answer;
    EXPECT_EQ(printed_lines([&] { answer = update_workspace_summary(user_id_, WorkspaceId{id_}, "k"); }),
              std::vector<std::string>{"[WORKSPACE SUMMARY] Updated: 1200 chars (1 real files)"});
    EXPECT_EQ(answer, Json({{"ok", true}, {"summary", repeat("x", 1200)}}));
    EXPECT_EQ(sent_body()["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(sent_prompt(),
              "You are updating the project context for a code workspace.\n\nCURRENT PROJECT SNIPPET:\nA snippet.\n\n"
              "CURRENT PROJECT CONTEXT:\n(none - this is the first summary)\n\n"
              "CURRENT FILES IN WORKSPACE (verified to exist):\n- app.py (8 bytes)\n\n"
              "Write an updated PROJECT CONTEXT (500-800 chars max) that describes:\n"
              "1. What this project IS (purpose, what it does)\n2. Tech stack / languages used\n"
              "3. Key files and what they contain\n4. Current structure/architecture\n\n"
              "Be specific and factual. This context helps an AI assistant understand the project when starting a "
              "new chat.\n\nWrite ONLY the project context, no preamble:");

    struct Case {
        std::string reply;
        std::string stored;
    };
    const std::string words = repeat("\u00e9bcd ", 320);  // 1600 characters, a space every fifth
    const std::vector<Case> cases = {
        {words, repeat("\u00e9bcd ", 199) + "\u00e9bcd..."},
        {repeat("y", 1600), repeat("y", 1000) + "..."},
    };
    for (const Case& c : cases) {
        chat_replies({c.reply});
        printed_lines([&] { answer = update_workspace_summary(user_id_, WorkspaceId{id_}); });
        EXPECT_EQ(answer["summary"], c.stored);
        EXPECT_EQ(document()["workspace_summary"], c.stored);
    }
    // Request 1 is the first one of the loop, sent while the 1200 letters were still the stored
    // summary.
    EXPECT_NE(sent_prompt(1).find("CURRENT PROJECT CONTEXT:\n" + repeat("x", 1200) + "\n"), std::string::npos);
}

TEST_F(WorkspaceTextsTest, HistoryTranscriptAndEntry) {
    EXPECT_EQ(update_workspace_history(id_, messages(1)), Json({{"ok", false}, {"error", "Not enough messages"}}));
    EXPECT_EQ(update_workspace_history(id_, Json()), Json({{"ok", false}, {"error", "Not enough messages"}}));
    EXPECT_TRUE(chat_requests().empty());

    // Twelve messages in all, of which the prompt below shows the last six, from m7. One has no
    // role and appears as USER, cut to 500 characters; the other has a list of parts, where the
    // image becomes the word [image].
    Json list = messages(10);
    list.push_back(Json{{"content", repeat("\u00e9", 2000)}});
    list.push_back(
        Json{{"role", "assistant"},
             {"content", {{{"type", "text"}, {"text", "look"}}, {{"type", "image_url"}, {"image_url", "x"}}}}});
    // White space and both kinds of quotation mark are stripped from the ends, even when nested.
    chat_replies({"  \"'Built the parser'\"  "});
    Json answer;
    const auto lines = printed_lines([&] { answer = update_workspace_history(id_, list, "k"); });
    ASSERT_EQ(answer["ok"], true) << answer;
    const std::string line = answer["entry"].get<std::string>();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d \d\d/\d\d/\d\d\] Built the parser)"))) << line;
    EXPECT_EQ(lines, std::vector<std::string>{"[WORKSPACE HISTORY] Added: " + line});
    EXPECT_EQ(document()["workspace_history"], line);
    EXPECT_EQ(sent_body()["model"], "claude-haiku-4-5-20251001");
    EXPECT_EQ(sent_prompt(),
              "Based on this conversation, write ONE short line (max 80 chars) describing what was accomplished.\n"
              "Focus on: features built, bugs fixed, files created, decisions made.\n"
              "Be specific. Example: \"Built user auth with JWT tokens\" or \"Fixed CORS bug in API\"\n\n"
              "CONVERSATION:\nUSER: m7\nASSISTANT: m8\nUSER: m9\nASSISTANT: m10\nUSER: " +
                  repeat("\u00e9", 500) +
                  "\nASSISTANT: look\n[image]\n\n\nWrite ONLY the one-line summary, nothing else:");

    // Long answers are cut to 100 characters; an answer of quotation marks alone is no entry.
    chat_replies({repeat("z", 150), "\"\"''"});
    printed_lines([&] { answer = update_workspace_history(id_, messages(2)); });
    // The time stamp with its brackets and the space after it takes 17 characters: 1 + 5 + 1 + 8 +
    // 1 + 1.
    EXPECT_EQ(answer["entry"].get<std::string>().substr(17), repeat("z", 100));
    EXPECT_EQ(update_workspace_history(id_, messages(2)), Json({{"ok", false}, {"error", "Haiku call failed: 200"}}));
}

TEST_F(WorkspaceTextsTest, HistoryKeepsItsNewestLinesWithin800Characters) {
    // 9 lines of 86 characters and one of 7: 790 characters with the line feeds.
    std::string old;
    for (int i = 0; i < 9; ++i) old += repeat(std::to_string(i), 86) + "\n";
    old += "tenth..";
    ASSERT_EQ(old.size(), 790u);
    store_document(Json{{"workspace_history", old}});
    chat_replies({repeat("n", 23)});  // a line of 40 characters
    Json answer;
    // Old and new with a line feed between them make 790 + 1 + 40 = 831 characters. Dropping the
    // oldest line and its line feed, 87 characters, leaves 744, so the history now starts at the
    // line of ones.
    printed_lines([&] { answer = update_workspace_history(id_, messages(2)); });
    const std::string history = document()["workspace_history"].get<std::string>();
    EXPECT_LE(history.size(), 800u);
    EXPECT_EQ(history.substr(0, 87), repeat("1", 86) + "\n");
    EXPECT_EQ(history.substr(history.size() - 40), answer["entry"]);

    // A single line longer than the limit stays whole.
    store_document(Json{{"workspace_history", repeat("o", 900)}});
    chat_replies({"next"});
    printed_lines([&] { answer = update_workspace_history(id_, messages(2)); });
    // The old line is dropped whole rather than cut to fit, so the new entry is all that remains.
    EXPECT_EQ(document()["workspace_history"], answer["entry"]);
}

TEST_F(WorkspaceTextsTest, CloudFailuresStoreNothing) {
    // The file must exist and be indexed, or the snippet and summary would stop before reaching
    // the cloud.
    write_file(root() / "a.txt", "a");
    index_file("a.txt", 1);
    const Json stored = Json{{"snippet", "old"}, {"project_v1", {{"goals", {"g"}}}}};
    store_document(stored);

    cloud_.on("POST", "/api/local/chat", reply(500, "{\"detail\": \"down\"}"));
    std::vector<Json> answers;
    EXPECT_TRUE(printed_lines([&] {
                    answers = {update_workspace_snippet(id_), update_workspace_summary(user_id_, WorkspaceId{id_}),
                               update_workspace_history(id_, messages(2))};
                }).empty());
    for (const Json& answer : answers) EXPECT_EQ(answer, Json({{"ok", false}, {"error", "Haiku call failed: 500"}}));

    // Empty or missing replies, and answers that are not what the cloud promises.
    const std::vector<std::string> bodies = {"{\"reply\": \"  \"}", "{}", "{\"reply\": null}"};
    for (const std::string& body : bodies) {
        cloud_.on("POST", "/api/local/chat", reply(200, body));
        EXPECT_EQ(update_workspace_snippet(id_), Json({{"ok", false}, {"error", "Haiku call failed: 200"}})) << body;
    }
    // This is valid JSON of the wrong kind, which is printed as well as returned.
    cloud_.on("POST", "/api/local/chat", reply(200, "[1]"));
    Json answer;
    EXPECT_EQ(printed_lines([&] { answer = update_workspace_summary(user_id_, WorkspaceId{id_}); }),
              std::vector<std::string>{"[WORKSPACE SUMMARY] Error: the cloud answer is not a JSON object"});
    EXPECT_EQ(answer, Json({{"ok", false}, {"error", "the cloud answer is not a JSON object"}}));
    // Seven failed calls later, the document still equals the one stored at the start.
    EXPECT_EQ(unordered(document()), unordered(stored));
}

TEST_F(WorkspaceTextsTest, ConcurrentWritersKeepEveryKeyAndHistoryLine) {
    write_file(root() / "a.txt", "a");
    index_file("a.txt", 1);
    // One standing answer serves all requests, as the order in which the writers ask is not known.
    cloud_.on("POST", "/api/local/chat", fakes::chat_reply("did a thing"));
    constexpr int kWriters = 12;
    // Sized in advance, so each writer assigns its own element and no lock is needed.
    std::vector<Json> answers(kWriters);
    const auto failures = irvo::test::run_together(kWriters, [&](int i) {
        switch (i % 4) {
            case 0:
                answers[i] = update_workspace_history(id_, messages(2));
                break;
            case 1:
                answers[i] = update_workspace_snippet(id_);
                break;
            case 2:
                answers[i] = add_next_step(id_, "step " + std::to_string(i));
                break;
            default:
                answers[i] = update_workspace_summary(user_id_, WorkspaceId{id_});
        }
    });
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(failures[i], "");
        EXPECT_EQ(answers[i]["ok"], true) << answers[i];
    }
    const Json stored = document();
    const std::string history = stored["workspace_history"].get<std::string>();
    // Three lines are joined by two line feeds, hence 12 / 4 - 1; at 28 characters each they stay
    // well under the limit of 800.
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), kWriters / 4 - 1);
    EXPECT_EQ(stored["snippet"], "did a thing");
    EXPECT_EQ(stored["workspace_summary"], "did a thing");
    // Steps 2, 6 and 10 differ, so none is skipped as a duplicate.
    EXPECT_EQ(stored["project_v1"]["next_steps"].size(), static_cast<std::size_t>(kWriters / 4));
}

}  // namespace
}  // namespace irvo::wsmemory::test
