#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/http/event_stream.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/fakes/code_pack_model.h"
#include "tests/support/file_text.h"
#include "tests/support/held_call.h"

namespace irvo::chat::test {
namespace {

using fakes::CodePackModel;
using irvo::test::read_file;
using irvo::test::write_file;

struct Event {
    std::string name;
    Json data;
};

// The events of a streamed body, in order, each with its one data line read as JSON.
std::vector<Event> events_of(const std::string& body) {
    std::vector<Event> events;
    for (const StreamEvent& event : parse_event_stream(body)) {
        events.push_back({event.event, parse_json(event.data_lines.front())});
    }
    return events;
}

std::vector<std::string> deltas_of(const std::vector<Event>& events) {
    std::vector<std::string> deltas;
    for (const Event& event : events) {
        if (event.name == "message" && event.data.contains("delta")) deltas.push_back(event.data["delta"]);
    }
    return deltas;
}

// embrix in the code pack with a real folder registered as a workspace, its code-pack model
// scripted by the test.
class CodePackRoundsChat : public EmbrixChat {
protected:
    void SetUp() override {
        EmbrixChat::SetUp();
        model_.serve(cloud_);
        write_file(root() / "src" / "app.py", "def main():\n    return 1\n");
        write_file(root() / "README.md", "# Demo\n");
        ASSERT_NO_FATAL_FAILURE(start("code"));
        const http_test::Reply created =
            http_test::call(port_, "POST", "/api/code/workspaces",
                            dumps_compact(Json{{"title", "Demo"}, {"root_path", root().string()}}));
        ASSERT_EQ(created.status, 200) << created.body << log();
        workspace_id_ = created.json()["workspace"]["id"].get<std::int64_t>();
        conversation_ = new_conversation();
    }

    std::filesystem::path root() const { return folder_.path() / "ws"; }

    StreamReply turn(const std::string& message,
                     const std::function<bool(const std::string&)>& keep_reading = nullptr) {
        return chat(Json{{"message", message}, {"conversation_id", conversation_}, {"workspace_id", workspace_id_}},
                    keep_reading);
    }

    std::vector<std::string> stored_answers() const {
        std::vector<std::string> answers;
        for (const Json& message : stored_messages(conversation_)) {
            if (message["role"] == "assistant") answers.push_back(message["content"]);
        }
        return answers;
    }

    Json memory_document() const {
        storage::DbScope scope = storage::db();
        const pqxx::result rows =
            scope.exec("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1", workspace_id_);
        return rows.empty() ? Json() : parse_json(rows[0][0].as<std::string>());
    }

    static fakes::FakeReply reply(const std::string& text) { return CodePackModel::reply_text(text); }
    static std::string call(const std::string& tool, const Json& parameters) {
        return CodePackModel::call(tool, parameters);
    }

    CodePackModel model_;
    irvo::test::TempFolder folder_;
    std::int64_t workspace_id_ = 0;
    std::int64_t conversation_ = 0;
};

TEST_F(CodePackRoundsChat, AScriptedSessionEditsTheWorkspaceAndStoresTheAnswer) {
    model_.script({
        reply(call("find_code_workspace_files", {{"pattern", "app.py"}})),
        reply(call("read_code_workspace_file", {{"path", "src/app.py"}})),
        // Unreadable, then fixed: the write runs in the next round.
        reply("{\"tool_name\": \"write_code_workspace_file\", \"parameters\": {\"path\": \"src/app.py\""),
        reply(call("write_code_workspace_file",
                   {{"path", "src/app.py"}, {"start_line", 2}, {"end_line", 2}, {"content", "    return 2"}})),
        reply("Changed `main` to return 2."),
    });
    const StreamReply reply = turn("Make main return 2 please");
    ASSERT_TRUE(reply.complete) << reply.body << log();

    EXPECT_EQ(read_file(root() / "src" / "app.py"), "def main():\n    return 2\n");
    const Json document = memory_document();
    EXPECT_EQ(document["project_v1"]["file_structure"], Json({{"src", {"app.py"}}})) << document;
    EXPECT_EQ(document["snippet"], CodePackModel::kWorkspaceText);
    EXPECT_EQ(document["workspace_summary"], CodePackModel::kWorkspaceText);
    EXPECT_NE(document.value("workspace_history", "").find(CodePackModel::kWorkspaceText), std::string::npos);

    const std::vector<Event> events = events_of(reply.body);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().name, "status");
    EXPECT_EQ(events.back().name, "done");
    const std::vector<std::string> deltas = deltas_of(events);
    ASSERT_EQ(deltas.size(), 5u) << reply.body;
    EXPECT_EQ(deltas[0], "\U0001F50D Finding `app.py`...\n");
    EXPECT_EQ(deltas[1], "\U0001F4D6 Reading `src/app.py`...\n");
    EXPECT_EQ(deltas[2], "\u270D\uFE0F Writing `src/app.py`...\n");
    EXPECT_NE(deltas[3].find("`src/app.py`"), std::string::npos);
    EXPECT_EQ(deltas[4], "Changed `main` to return 2.");
    EXPECT_EQ(stored_answers(), std::vector<std::string>({"Changed `main` to return 2."}));

    const std::vector<Json> calls = CodePackModel::model_calls(cloud_);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0]["pack_id"], "code");
    const Json& sent = calls[4]["messages"];
    EXPECT_TRUE(sent[sent.size() - 2]["content"].get<std::string>().starts_with("Your JSON is malformed."));
    EXPECT_NE(sent.back()["content"].get<std::string>().find("\"path\": \"src/app.py\""), std::string::npos);
}

TEST_F(CodePackRoundsChat, ARejectionTheRoundLimitAndAClientThatLeaves) {
    // A short refusal while the model proposes a command: nothing runs.
    model_.script({reply(call("run_shell_command", {{"command", "touch ran.txt"}}))});
    std::vector<std::string> deltas = deltas_of(events_of(turn("no").body));
    EXPECT_EQ(deltas, std::vector<std::string>({"Understood, I won't run that. What would you like to do instead?"}));
    EXPECT_FALSE(std::filesystem::exists(root() / "ran.txt"));

    // A model that never stops calling tools: sixty rounds, then the limit, and nothing stored.
    model_.script({}, reply(call("get_project_context", Json::object())));
    const std::vector<Event> events = events_of(turn("Keep going until everything is done").body);
    EXPECT_EQ(deltas_of(events).back(), "Max tool rounds reached. Please try again with a simpler request.");
    EXPECT_EQ(events.back().name, "done");
    EXPECT_EQ(stored_answers().size(), 1u);

    // A client that leaves after the first round's ping: the rounds go on to their end, the later
    // write is made and the answer stored, as for a client that stayed.
    cloud_.clear_requests();
    fakes::FakeReply slow = reply(call("write_code_workspace_file", {{"path", "late.md"}, {"content", "late"}}));
    slow.delay = std::chrono::milliseconds(1000);
    model_.script({reply(call("write_code_workspace_file", {{"path", "first.md"}, {"content", "first"}})), slow});
    bool pinged = false;
    const StreamReply left = turn("Write the notes", [&](const std::string& chunk) {
        if (pinged && chunk == "data: {}\n\n") return false;
        pinged = chunk == "event: ping\n";
        return true;
    });
    EXPECT_FALSE(left.complete);
    ASSERT_TRUE(eventually([&] { return stored_answers().size() == 2; }, std::chrono::seconds(60))) << log();
    EXPECT_EQ(CodePackModel::model_calls(cloud_).size(), 3u);
    EXPECT_EQ(read_file(root() / "first.md"), "first");
    EXPECT_EQ(read_file(root() / "late.md"), "late");
    EXPECT_EQ(log().find("[CODE PACK] Client left"), std::string::npos) << log();
}

// A conversation deleted while the model answers a round, the first or one after two shell
// rounds: the answer that comes back (a command that would leave a file) is neither run nor
// shown, the model is asked nothing more, no embedding is asked, nothing of the turn is kept, and
// the client gets the refusal of a turn sent to a deleted conversation.
TEST_F(CodePackRoundsChat, ARoundWhoseConversationIsDeletedMeanwhileRunsNothingMore) {
    for (const int held : {0, 2}) {
        SCOPED_TRACE("held call " + std::to_string(held));
        const std::int64_t cid = new_conversation();
        std::vector<fakes::FakeReply> replies;
        for (int i = 0; i < held; ++i) replies.push_back(reply(call("run_shell_command", {{"command", "echo round"}})));
        replies.push_back(reply(call("run_shell_command", {{"command", "touch after_delete.txt"}})));
        model_.script(std::move(replies));
        irvo::test::HeldCall answer;
        model_.before_each_answer([&answer, held](int call) {
            if (call == held) answer.hold();
        });
        StreamReply streamed;
        std::thread turn([&] {
            streamed = chat(Json{
                {"message", "Look around the workspace"}, {"conversation_id", cid}, {"workspace_id", workspace_id_}});
        });
        EXPECT_TRUE(answer.wait_until_held());
        EXPECT_EQ(http_test::call(port_, "DELETE", "/api/conversations/" + std::to_string(cid)).status, 204);
        const std::size_t asked = CodePackModel::model_calls(cloud_).size();
        const std::size_t embedded = requests_to("/api/local/embeddings").size();
        answer.release();
        turn.join();
        model_.before_each_answer(nullptr);

        const std::string::size_type block = streamed.body.rfind("data: ");
        EXPECT_EQ(streamed.body.substr(block == std::string::npos ? 0 : block),
                  "data: " + dumps_ascii(Json{{"error", "404: Conversation not found"}}) + "\n\n");
        EXPECT_EQ(streamed.body.find("after_delete"), std::string::npos) << streamed.body;
        EXPECT_FALSE(std::filesystem::exists(root() / "after_delete.txt"));
        EXPECT_EQ(CodePackModel::model_calls(cloud_).size(), asked);
        EXPECT_EQ(requests_to("/api/local/embeddings").size(), embedded);
        storage::DbScope scope = storage::db();
        EXPECT_EQ(scope.exec("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<int>(), 0);
    }
}

// A conversation deleted while the first of a write's workspace texts (the snippet) is asked for:
// the summary and the history, which carry the user's words, are not asked for, and the history
// keeps no line of the turn; neither is the model asked again. The file written and its place in
// the file structure are the workspace's and stay.
TEST_F(CodePackRoundsChat, AWriteWhoseConversationIsDeletedMeanwhileAsksForNoMoreWorkspaceTexts) {
    const std::int64_t cid = new_conversation();
    model_.script({reply(call("write_code_workspace_file", {{"path", "notes.txt"}, {"content", "gate\n"}}))});
    irvo::test::HeldCall snippet;
    model_.before_each_workspace_text([&snippet](int call) {
        if (call == 0) snippet.hold();
    });
    StreamReply streamed;
    std::thread turn([&] {
        streamed = chat(Json{{"message", "Note down the gate code 4711 in notes.txt"},
                             {"conversation_id", cid},
                             {"workspace_id", workspace_id_}});
    });
    EXPECT_TRUE(snippet.wait_until_held());
    EXPECT_EQ(http_test::call(port_, "DELETE", "/api/conversations/" + std::to_string(cid)).status, 204);
    const std::size_t sent_by_then = cloud_.requests().size();
    snippet.release();
    turn.join();
    model_.before_each_workspace_text(nullptr);

    const std::string::size_type block = streamed.body.rfind("data: ");
    EXPECT_EQ(streamed.body.substr(block == std::string::npos ? 0 : block),
              "data: " + dumps_ascii(Json{{"error", "404: Conversation not found"}}) + "\n\n");
    const std::vector<fakes::RecordedRequest> requests = cloud_.requests();
    for (std::size_t i = sent_by_then; i < requests.size(); ++i) {
        ADD_FAILURE() << "sent after the delete: " << requests[i].path << " " << requests[i].body.substr(0, 200);
    }
    EXPECT_EQ(read_file(root() / "notes.txt"), "gate\n");
    const Json document = memory_document();
    EXPECT_EQ(document["project_v1"]["file_structure"], Json({{"", {"notes.txt"}}})) << document;
    EXPECT_EQ(document.value("workspace_history", ""), "") << document;
    EXPECT_EQ(document.value("workspace_summary", ""), "") << document;
    EXPECT_EQ(document.value("snippet", ""), "") << document;
    storage::DbScope scope = storage::db();
    EXPECT_EQ(scope.exec("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<int>(), 0);
}

TEST_F(CodePackRoundsChat, AClientThatLeavesDuringAWriteStillGetsItsWorkspaceTextsMade) {
    // Each workspace text takes a moment, so that the client has gone while they are made.
    model_.delay_workspace_texts(std::chrono::milliseconds(300));
    model_.script({reply(call("write_code_workspace_file", {{"path", "notes.md"}, {"content", "n\n"}}))});
    cloud_.clear_requests();
    const StreamReply left = turn("Write the notes", [](const std::string& chunk) {
        return chunk.find("Writing") == std::string::npos;  // gone once the write is announced
    });
    EXPECT_FALSE(left.complete);
    ASSERT_TRUE(eventually([&] { return stored_answers().size() == 1; }, std::chrono::seconds(60))) << log();
    EXPECT_EQ(read_file(root() / "notes.md"), "n\n");

    // All three workspace texts were asked for and taken, none given up.
    std::vector<fakes::RecordedRequest> texts;
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        if (parse_json(request.body).value("model", "").starts_with("claude-haiku")) texts.push_back(request);
    }
    EXPECT_EQ(texts.size(), 3u);
    for (const fakes::RecordedRequest& text : texts) {
        EXPECT_FALSE(text.abandoned);
    }
    EXPECT_EQ(CodePackModel::model_calls(cloud_).size(), 2u);
}

}  // namespace
}  // namespace irvo::chat::test
