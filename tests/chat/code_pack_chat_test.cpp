/*
 * Runs code-pack chat turns against a real temporary folder registered as a workspace, and
 * compares the streamed reply with the index rows and the files on disk. The fixture starts the
 * program with the code pack and opens one conversation that all turns of a test share. say()
 * returns the raw stream, for turns that may end in an error block, while answer() insists on the
 * framing of a successful command and returns its text. Within a test the steps build on each
 * other, as each works on the files and rows left by the one before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/chat/embrix_chat_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/show_find_files.h"

namespace irvo::chat::test {
namespace {

namespace fs = std::filesystem;
using irvo::test::read_file;
using irvo::test::write_file;
using storage::test::run;

const std::string kThinkingChunks[] = {"event: status\n", "data: {\"text\": \"Thinking\\u2026\"}\n\n"};

// A code-pack chat on a workspace folder of its own.
class CodePackChat : public EmbrixChat {
protected:
    // The base set-up has to run before start(). If start() fails, the macro returns here and no
    // conversation is requested from a program that is not running.
    void SetUp() override {
        EmbrixChat::SetUp();
        ASSERT_NO_FATAL_FAILURE(start("code"));
        conversation_ = new_conversation();
    }

    fs::path root() const { return folder_.path(); }

    // A workspace registered straight in its table, so that its index holds no rows yet.
    std::int64_t add_workspace(const std::string& root_path = "") {
        // Without an argument the row points to the fixture's own folder. The path is not checked
        // here, which lets a test register a folder that does not exist.
        return run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'ws', $2) RETURNING id", user_id_,
                   root_path.empty() ? root().string() : root_path)[0][0]
            .as<std::int64_t>();
    }

    std::int64_t index_rows(std::int64_t ws) {
        return run("SELECT COUNT(*) FROM workspace_file_index WHERE workspace_id = $1", ws)[0][0].as<std::int64_t>();
    }

    StreamReply say(std::int64_t ws, const std::string& message) {
        return chat({{"message", message}, {"conversation_id", conversation_}, {"workspace_id", ws}});
    }

    // The answer of a command: "Thinking…", one message, the end (a long event may come in several
    // HTTP chunks).
    std::string answer(std::int64_t ws, const std::string& message) {
        const StreamReply reply = say(ws, message);
        EXPECT_TRUE(reply.complete) << message;
        const std::string head = kThinkingChunks[0] + kThinkingChunks[1] + "event: message\ndata: ";
        const std::string tail = "\n\nevent: done\ndata: {}\n\n";
        // The length check keeps the unsigned subtraction below from wrapping when the body is
        // shorter than head and tail together.
        const bool framed = reply.body.starts_with(head) && reply.body.ends_with(tail) &&
                            reply.body.size() >= head.size() + tail.size();
        EXPECT_TRUE(framed) << message << "\n" << reply.body;
        // EXPECT does not stop the test, so the raw body is returned and the caller's comparison
        // shows what came instead.
        if (!framed) return reply.body;
        const std::string data = reply.body.substr(head.size(), reply.body.size() - head.size() - tail.size());
        // The payload must be a single data line: line breaks in the answer have to be escaped in
        // the JSON, or they would end the event early.
        EXPECT_EQ(data.find('\n'), std::string::npos) << data;
        return parse_json(data).at("delta").get<std::string>();
    }

    std::int64_t conversation_ = 0;
    irvo::test::TempFolder folder_;
};

TEST_F(CodePackChat, WithoutAWorkspaceTheTurnEndsWithTheHintAndStoresNoAnswer) {
    // Null, a negative number and the text "0" all count as having no workspace and give the hint,
    // not a refusal of the request.
    for (const Json& ws : {Json(nullptr), Json(-3), Json("0")}) {
        const StreamReply reply =
            chat({{"message", "Hello"}, {"conversation_id", conversation_}, {"workspace_id", ws}});
        EXPECT_TRUE(reply.complete);
        EXPECT_EQ(reply.chunks, (std::vector<std::string>{
                                    kThinkingChunks[0], kThinkingChunks[1], "event: message\n",
                                    "data: {\"delta\": \"Select a workspace, then open a Workspace Chat.\\n\"}\n\n",
                                    "event: done\n", "data: {}\n\n"}))
            << ws;
    }
    const Json stored = stored_messages(conversation_);
    // One user message for each pass of the loop; the hint itself is not stored.
    ASSERT_EQ(stored.size(), 3u);
    for (const Json& message : stored) EXPECT_EQ(message.at("role"), "user");
}

TEST_F(CodePackChat, AWorkspaceWithoutIndexRowsIsIndexedOnceBeforeThePrompt) {
    write_file(root() / "a.txt", "a\n");
    write_file(root() / "src" / "b.py", "print(1)\n");
    const std::int64_t ws = add_workspace();
    ASSERT_EQ(index_rows(ws), 0);

    StreamReply reply = say(ws, "What does this project do?");
    // Only the first two chunks are compared, because the rest depends on the model's answer.
    ASSERT_GE(reply.chunks.size(), 2u) << reply.body;
    EXPECT_EQ(reply.chunks[0], kThinkingChunks[0]);
    EXPECT_EQ(reply.chunks[1], kThinkingChunks[1]);
    // One row for each of the two files, the one in the subfolder included. No polling: indexing
    // must be finished before the turn ends.
    EXPECT_EQ(index_rows(ws), 2);
    EXPECT_NE(log().find("[CODE PACK] Auto-indexing workspace " + std::to_string(ws) + "\n"), std::string::npos)
        << log();
    EXPECT_NE(log().find("[CODE PACK] File list: 2 files\n"), std::string::npos) << log();

    const std::string auto_index = "Auto-indexing workspace " + std::to_string(ws);
    reply = say(ws, "And what next?");
    const std::string printed = log();
    // The log holds both turns. First and last position are equal only if the text occurs once,
    // and the check above has already found it, so the second turn did not index again.
    EXPECT_EQ(printed.find(auto_index), printed.rfind(auto_index)) << printed;
}

TEST_F(CodePackChat, IndexShowAndFindCommandsAnswerWithoutTheModel) {
    const std::string long_text = irvo::test::write_show_find_files(root());
    const std::int64_t ws = add_workspace();

    const std::string indexed = answer(ws, "INDEX WORKSPACE");
    const std::string expected_start =
        "\u2705 Workspace indexed.\n- workspace_id: " + std::to_string(ws) + "\n- root_path: " + root().string() +
        "\n- file_count: 5\n- total_bytes: " + std::to_string(6 + 2 + 10 + 2 + long_text.size()) + "\n- duration_ms: ";
    // Compared up to the duration, which differs from run to run.
    EXPECT_TRUE(indexed.starts_with(expected_start)) << indexed;
    EXPECT_TRUE(indexed.ends_with("\n"));

    // The command's answer is the whole message of the turn (how each file is found and shown is
    // the command's own test).
    EXPECT_EQ(answer(ws, "Can you open server.js and add logging?"), "src/server.js:1\u2013200\na\nb\nc");

    // An index row cannot lead the read out of the workspace.
    irvo::test::TempFolder outside;
    // The folder lies outside the workspace but is reached through a link inside it, so
    // "out/secret.txt" looks like a workspace path until the link is resolved. The index row is
    // added by hand to make the file findable by name.
    write_file(outside.path() / "secret.txt", "secret\n");
    fs::create_directory_symlink(outside.path(), root() / "out");
    run("INSERT INTO workspace_file_index (workspace_id, path, size_bytes) VALUES ($1, 'out/secret.txt', 7)", ws);
    StreamReply reply = say(ws, "open secret.txt");
    EXPECT_EQ(reply.chunks, (std::vector<std::string>{kThinkingChunks[0], kThinkingChunks[1],
                                                      "data: {\"error\": \"400: path escapes workspace root\"}\n\n"}));

    // A file gone from disk since it was indexed (and now the only match) ends the turn with the error.
    fs::remove(root() / "main.c");
    // With this row gone, the search is left with main.c alone, whose row is still there although
    // its file was just removed.
    run("DELETE FROM workspace_file_index WHERE workspace_id = $1 AND path = 'tests/test_main.c'", ws);
    reply = say(ws, "open main.c");
    EXPECT_EQ(reply.chunks, (std::vector<std::string>{kThinkingChunks[0], kThinkingChunks[1],
                                                      "data: {\"error\": \"404: file not found: main.c\"}\n\n"}));

    // A workspace whose folder is gone: indexing fails, for the command and for the show.
    const std::int64_t gone = add_workspace((root() / "gone").string());
    const std::string failed = answer(gone, "index workspace");
    // The index command delivers its failure as an ordinary message in full form, while the show
    // command, which has to index first, gives the shorter text. Both therefore pass the framing
    // check in answer().
    EXPECT_EQ(failed, "\u274c Index failed: HttpError(status_code=400, detail='root_path is not a directory: " +
                          (root() / "gone").string() + "')\n");
    EXPECT_EQ(answer(gone, "open main.c"),
              "Index failed: 400: root_path is not a directory: " + (root() / "gone").string() + "\n");
    // The last stored message is still the user's, so the command's text was streamed but not
    // saved.
    EXPECT_TRUE(stored_messages(conversation_).back().at("role") == "user");
}

// The file goes from "hello" to "hi" to "howdy", and each step needs the content left by the
// previous one.
TEST_F(CodePackChat, ApplyCommandsChangeTheWorkspaceFiles) {
    write_file(root() / "f.txt", "hello\nthere\n");
    const std::int64_t ws = add_workspace();

    // Target 1 1 covers the first line only: "hello" becomes "hi" and "there" stays.
    EXPECT_EQ(
        answer(ws, "APPLY V2\nPATCH_V2\n\nFILE: f.txt\nACTION: REPLACE_RANGE\nTARGET: 1 1\nCONTENT:\nhi\nEND_FILE"),
        "\u2705 Applied PATCH_V2.\n\nChanged:\n- f.txt (REPLACE_RANGE)\n");
    EXPECT_EQ(read_file(root() / "f.txt"), "hi\nthere\n");
    EXPECT_EQ(answer(ws, "Apply V2"), "\u274c PATCH_V2 apply failed: Missing PATCH_V2 payload after 'APPLY V2'.\n");

    // No event is found even though a PATCH_V2 was just applied, so that command leaves none
    // behind for this one to pick up.
    EXPECT_EQ(answer(ws, "APPLY PATCH"), "\u274c Apply failed: No change events found for this workspace.\n");
    // The removed line is "hi", so the diff fits only after the first patch has been applied.
    const std::string diff =
        "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n-hi\n+howdy\n there\n";
    const std::int64_t event =
        run("INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified) VALUES ($1, $2, 's', $3) "
            "RETURNING id",
            ws, user_id_, diff)[0][0]
            .as<std::int64_t>();
    EXPECT_EQ(answer(ws, "apply patch"),
              "\u2705 Patch applied (event_id=" + std::to_string(event) + ").\n\nFiles:\n- f.txt\n");
    EXPECT_EQ(read_file(root() / "f.txt"), "howdy\nthere\n");

    // The same diff again no longer fits: the dry run's output follows the failure.
    const std::string again = answer(ws, "APPLY PATCH");
    // Only the fixed start is compared; what follows is the output of the dry run.
    EXPECT_TRUE(again.starts_with("\u274c Apply failed: Dry-run failed.\n\nDry-run output:\n")) << again;
    EXPECT_TRUE(again.ends_with("\n") && !again.ends_with("\n\n")) << again;
    // The failure comes from the dry run, so the file must be exactly as the first application
    // left it.
    EXPECT_EQ(read_file(root() / "f.txt"), "howdy\nthere\n");
}

}  // namespace
}  // namespace irvo::chat::test
