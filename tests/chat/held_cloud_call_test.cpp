// Every kind of cloud request a general turn makes, held by the cloud while the turn's
// conversation is deleted: nothing more of the turn leaves for the cloud, nothing of it is kept,
// and the client gets the refusal of a turn sent to a deleted conversation. None of the requests'
// makers looks for itself: the look is the cloud client's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/chat/embrix_chat_fixture.h"
#include "tests/projects/project_app.h"
#include "tests/support/eventually.h"
#include "tests/support/held_call.h"

// A namespace of its own: the chat tests are compiled together.
namespace irvo::chat::test::held_cloud_calls {
namespace {

using fakes::RecordedRequest;
using irvo::test::HeldCall;

using Picks = std::function<bool(const RecordedRequest&)>;

const std::string kRefusal = "404: Conversation not found";
// Long enough for vector memory (and so for the recall).
const std::string kMessage =
    "Tell me about the harbour gate's opening hours and the tide tables for the spring festival week";
const std::string kAnswer =
    "The gate opens at six and closes at ten during the festival week; the harbour master keeps the "
    "keys, and the tide tables for the week are pinned in the office beside the chart of the bay. "
    "Ask the office for a copy of the tables if you need one for the boats.";

// A project turn's question: it asks about a file, so the turn gathers the project's context.
const std::string kFileQuestion = "What does hours.txt say about the harbour gate's opening hours?";

std::string tool_call(const std::string& name, const Json& parameters) {
    return dumps_ascii(Json{{"tool_name", name}, {"parameters", parameters}});
}

// The texts of an embeddings request, joined.
std::string embedded_text(const RecordedRequest& request) {
    std::string text;
    for (const Json& item : parse_json(request.body).value("texts", Json::array())) text += item.get<std::string>();
    return text;
}

// A chat call that follows a tool the model asked for.
bool is_follow_up(const RecordedRequest& request) {
    if (request.path != "/api/local/chat") return false;
    for (const Json& message : parse_json(request.body).value("messages", Json::array())) {
        if (message.value("role", "") == "assistant" && message.contains("content") && message.at("content").is_string() &&
            message.at("content").get<std::string>().find("\"tool_name\"") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool is_embedding_of(const RecordedRequest& request, const std::string& text) {
    return request.path == "/api/local/embeddings" && embedded_text(request).find(text) != std::string::npos;
}

// Holds the first request it is told to pick until the test lets it go; the others pass.
class RequestHold {
public:
    void pick(Picks which) {
        std::lock_guard lock(mutex_);
        which_ = std::move(which);
        gate_ = std::make_shared<HeldCall>();
    }
    // On the fake's thread, for each request it answers.
    void at(const RecordedRequest& request) {
        std::shared_ptr<HeldCall> gate;
        {
            std::lock_guard lock(mutex_);
            if (!which_ || !which_(request)) return;
            which_ = nullptr;  // one request a case
            gate = gate_;
        }
        gate->hold();
    }
    std::shared_ptr<HeldCall> gate() {
        std::lock_guard lock(mutex_);
        return gate_;
    }

private:
    std::mutex mutex_;  // guards which_ and gate_
    Picks which_;
    std::shared_ptr<HeldCall> gate_;
};

class HeldCloudCall : public EmbrixChat {
protected:
    void SetUp() override {
        EmbrixChat::SetUp();
        cloud_.on_request("POST", "/api/local/embeddings", [this](const RecordedRequest& request) {
            hold_.at(request);
            return fakes::embeddings_for(request);
        });
        const fakes::FakeResponder chat = fakes::turn_script(
            [this](const RecordedRequest& request) { return turn_reply_for(request); }, kSummary, kTitle);
        cloud_.on_request("POST", "/api/local/chat", [this, chat](const RecordedRequest& request) {
            hold_.at(request);
            return chat(request);
        });
        const auto held_reply = [this](fakes::FakeReply reply) {
            return [this, reply](const RecordedRequest& request) {
                hold_.at(request);
                return reply;
            };
        };
        cloud_.on_request("POST", "/api/local/gmail/send", held_reply(fakes::json_reply(200, R"({"ok": true})")));
        cloud_.on_request("GET", "/api/local/calendar/events",
                          held_reply(fakes::json_reply(200, R"({"ok": true, "events": []})")));
        cloud_.on_request("POST", "/api/local/kling/generate",
                          held_reply(fakes::json_reply(200, R"({"task_id": "job-7", "status": "submitted"})")));
        cloud_.on("GET", "/api/local/kling/status/job-7",
                  fakes::json_reply(200, R"({"status": "completed", "video_url": "https://cdn.example/v"})"));
        cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
    }

    // A turn's call that asks about the user's message answers first_reply_; any other (a tool's
    // follow-up, a project file's summary) answers kAnswer.
    fakes::FakeReply turn_reply_for(const RecordedRequest& request) override {
        const Json messages = parse_json(request.body).at("messages");
        const Json& last = messages.back();
        const bool asks_the_message = last.value("role", "") == "user" && last.contains("content") &&
                                      last.at("content").is_string() &&
                                      last.at("content").get<std::string>().find(kMessage) != std::string::npos;
        std::lock_guard lock(mutex_);
        return fakes::chat_reply(asks_the_message ? first_reply_ : kAnswer);
    }

    // A conversation with four messages: the turn's two make the six a summary waits for.
    std::int64_t conversation_due_a_summary() {
        const std::int64_t cid = new_conversation();
        for (const char* role : {"user", "assistant", "user", "assistant"}) {
            const http_test::Reply added =
                http_test::call(port_, "POST", "/api/conversations/" + std::to_string(cid) + "/messages",
                                dumps_compact(Json{{"role", role}, {"content", std::string(role) + " said hello"}}));
            EXPECT_EQ(added.status, 200) << added.body;
        }
        return cid;
    }

    // A project with one file whose text has been taken in.
    std::int64_t project_with_a_file() {
        const http_test::Reply made = http_test::call(port_, "POST", "/api/projects", R"({"name":"Harbour"})");
        EXPECT_EQ(made.status, 200) << made.body;
        const std::int64_t project = made.json().at("project").at("id").get<std::int64_t>();
        const http_test::Reply uploaded =
            projects::test::post_file(port_, "/api/projects/" + std::to_string(project) + "/files", "hours.txt",
                                      "The harbour gate opens at six and closes at ten in the festival week.\n");
        EXPECT_EQ(uploaded.status, 200) << uploaded.body;
        EXPECT_TRUE(irvo::test::eventually(
            [&] { return log().find("[PROJECT INGEST] hours.txt: ") != std::string::npos; }))
            << log();
        return project;
    }

    // The rows a conversation has: its messages, its vector memory and its summary.
    std::int64_t rows_of(std::int64_t conversation) {
        storage::DbScope scope = storage::db();
        return scope
            .exec("SELECT (SELECT count(*) FROM messages WHERE conversation_id = $1) + "
                  "(SELECT count(*) FROM vector_memory WHERE conversation_id = $1) + "
                  "(SELECT count(*) FROM conversation_summaries WHERE conversation_id = $1)",
                  conversation)[0][0]
            .as<std::int64_t>();
    }

    RequestHold hold_;
    std::string first_reply_;  // guarded by mutex_
};

TEST_F(HeldCloudCall, NothingLeavesForTheCloudOnceTheConversationIsDeleted) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = project_with_a_file();
    const auto chat_kind = [](const std::string& kind) {
        return [kind](const RecordedRequest& request) {
            return request.path == "/api/local/chat" && fakes::chat_request_kind(request) == kind;
        };
    };
    const auto path_is = [](const std::string& path) {
        return [path](const RecordedRequest& request) { return request.path.starts_with(path); };
    };
    const struct Case {
        std::string kind;
        std::string first_reply;  // the model's reply to the user's message
        Picks held;
        Json more = Json::object();  // more of the chat request
        bool due_a_summary = false;
        bool in_project = false;
        bool after_the_answer = false;  // held once the answer is shown and stored
    } cases[] = {
        {"the chat call", kAnswer, chat_kind("turn")},
        {"a tool round's follow-up", tool_call("list_chat_files", Json::object()), is_follow_up},
        {"the recall's embedding", kAnswer, [](const RecordedRequest& r) { return is_embedding_of(r, kMessage); }},
        {"a mail", tool_call("send_email", Json{{"to", "ann@example.com"}, {"subject", "Hi"}, {"body", "Gate code"}}),
         path_is("/api/local/gmail/send")},
        {"the calendar", tool_call("check_calendar", Json{{"days_ahead", 3}}), path_is("/api/local/calendar/events")},
        {"the video job", kAnswer, path_is("/api/local/kling/generate"), Json{{"mode", "video"}}},
        {"the summary", kAnswer, chat_kind("summary"), Json::object(), true, false, true},
        {"the answer's vector memory", kAnswer,
         [](const RecordedRequest& r) { return is_embedding_of(r, "harbour master keeps"); }, Json::object(), false,
         false, true},
        {"the project context", kAnswer, [](const RecordedRequest& r) { return is_embedding_of(r, kFileQuestion); },
         Json::object(), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        {
            std::lock_guard lock(mutex_);
            first_reply_ = c.first_reply;
        }
        const std::int64_t cid =
            c.due_a_summary ? conversation_due_a_summary()
            : c.in_project  ? new_conversation(Json{{"title", "Harbour"}, {"project_id", project}})
                            : new_conversation();
        Json body = {{"message", c.in_project ? kFileQuestion : kMessage}, {"conversation_id", cid}};
        body.update(c.more);
        hold_.pick(c.held);
        const std::shared_ptr<HeldCall> gate = hold_.gate();
        StreamReply reply;
        std::thread turn([&] { reply = chat(body); });
        const bool held = gate->wait_until_held();
        EXPECT_TRUE(held) << log();
        EXPECT_EQ(http_test::call(port_, "DELETE", "/api/conversations/" + std::to_string(cid)).status, 204);
        const std::size_t sent_by_then = cloud_.requests().size();
        gate->release();
        turn.join();
        if (!held) continue;

        // Refused before its answer's stream began, or with the error block once it had; a turn
        // that had ended its answer ends as it was.
        if (c.after_the_answer) {
            EXPECT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.body.ends_with("data: " + dumps_ascii(Json{{"done", true}}) + "\n\n")) << reply.body;
        } else if (reply.status == 404) {
            EXPECT_EQ(reply.body, dumps_compact(Json{{"detail", "Conversation not found"}}));
        } else {
            EXPECT_EQ(reply.status, 200);
            const std::string::size_type block = reply.body.rfind("data: ");
            EXPECT_EQ(reply.body.substr(block == std::string::npos ? 0 : block),
                      "data: " + dumps_ascii(Json{{"error", kRefusal}}) + "\n\n");
        }
        // The held call's answer came back after the delete: it is not shown.
        if (!c.after_the_answer) {
            EXPECT_EQ(reply.body.find("harbour master"), std::string::npos) << reply.body;
        }
        const std::vector<RecordedRequest> requests = cloud_.requests();
        for (std::size_t i = sent_by_then; i < requests.size(); ++i) {
            ADD_FAILURE() << "sent after the delete: " << requests[i].method << " " << requests[i].path << " "
                          << requests[i].body.substr(0, 200);
        }
        EXPECT_EQ(rows_of(cid), 0);
        const std::string refused_line = "[CLOUD] conversation " + std::to_string(cid) + " was deleted";
        EXPECT_TRUE(irvo::test::eventually([&] { return log().find(refused_line) != std::string::npos; })) << log();
    }
}

}  // namespace
}  // namespace irvo::chat::test::held_cloud_calls
