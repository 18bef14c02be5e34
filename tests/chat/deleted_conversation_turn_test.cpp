// A conversation deleted while its turn runs keeps nothing of the turn: from the delete on, the
// turn asks the cloud nothing (no chat call, follow-up, summary or embedding) and stores nothing,
// and its client is answered as a turn sent to a deleted conversation is. Deleting a conversation
// takes its attachment files with it.

#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/base64/base64.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/held_call.h"

namespace irvo::chat::test {
namespace {

namespace fs = std::filesystem;
using storage::test::run;

using irvo::test::HeldCall;

// Whether a statement that starts with `query_start` waits in the database for a lock.
bool waits_for_a_lock(const std::string& query_start) {
    return run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
               "AND wait_event_type = 'Lock' AND query LIKE $1",
               query_start + "%")[0][0]
               .as<std::int64_t>() > 0;
}

// The rows a conversation has: its messages, its vector memory and its summary.
std::int64_t rows_of(std::int64_t conversation) {
    return run("SELECT (SELECT count(*) FROM messages WHERE conversation_id = $1) + "
               "(SELECT count(*) FROM vector_memory WHERE conversation_id = $1) + "
               "(SELECT count(*) FROM conversation_summaries WHERE conversation_id = $1)",
               conversation)[0][0]
        .as<std::int64_t>();
}

// A connection of the test's own that holds a table locked until it commits.
struct TableLock {
    explicit TableLock(const std::string& table)
        : connection(storage::connection_string(std::getenv("IRVO_DB_NAME"))), work(connection) {
        work.exec("LOCK TABLE " + table + " IN EXCLUSIVE MODE");
    }
    pqxx::connection connection;
    pqxx::work work;
};

const std::string kRefusal = "404: Conversation not found";
const std::string kDeclared = "Remember: the gate key hangs in the office. ";
// Long enough for vector memory, and a question, which calls for the recall.
const std::string kQuestion =
    "What did we settle about the harbour gate's opening hours and the tide tables for the spring "
    "festival week, and who keeps the keys?";
const std::string kAnswer = std::string(
    "The gate opens at six and closes at ten during the festival week; the harbour master keeps the "
    "keys, and the tide tables for the week are pinned in the office beside the chart of the bay. "
    "Ask the office for a copy of the tables if you need one for the boats.");

// Where in the turn the conversation is deleted.
enum class Point { before_recall, during_chat_call, during_tool_round, before_answer_stored };

class DeletedConversationTurn : public EmbrixChat {
protected:
    // The turn's chat calls: the first answers `first_reply_`, the others kAnswer; call
    // `held_call_` (0: the first) waits at the gate.
    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest&) override {
        const int call = turn_calls_++;
        if (call == held_call_) gate_->hold();
        return fakes::chat_reply(call == 0 ? first_reply_ : kAnswer);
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

    void delete_conversation(std::int64_t cid) {
        EXPECT_EQ(http_test::call(port_, "DELETE", "/api/conversations/" + std::to_string(cid)).status, 204);
    }

    // Deletes `cid` at `point` of a turn sent by `send` (which returns the client's answer), and
    // answers what the client got and how many requests the cloud had had once it was deleted.
    std::pair<std::string, std::size_t> delete_during(Point point, std::int64_t cid,
                                                      const std::function<std::string()>& send) {
        gate_ = std::make_shared<HeldCall>();
        turn_calls_ = 0;
        held_call_ = point == Point::during_chat_call ? 0 : point == Point::during_tool_round ? 1 : -1;
        first_reply_ = point == Point::during_tool_round
                           ? R"({"tool_name": "list_chat_files", "parameters": {}})"
                           : kAnswer;
        std::string answer;
        std::size_t sent_by_then = 0;
        if (point == Point::before_recall) {
            // The declared fact is stored after the message and before the recall starts.
            TableLock facts("memory_facts");
            std::thread turn([&] { answer = send(); });
            EXPECT_TRUE(irvo::test::eventually([] { return waits_for_a_lock("INSERT INTO memory_facts"); },
                                               std::chrono::seconds(60)));
            delete_conversation(cid);
            sent_by_then = cloud_.requests().size();
            facts.work.commit();
            turn.join();
        } else if (point == Point::before_answer_stored) {
            // The user's message is stored; the answer waits for the messages table, and so does the
            // delete, which has locked the conversation.
            held_call_ = 0;
            std::optional<TableLock> messages;
            std::thread turn([&] { answer = send(); });
            EXPECT_TRUE(gate_->wait_until_held());
            messages.emplace("messages");
            gate_->release();
            EXPECT_TRUE(irvo::test::eventually([] { return waits_for_a_lock("INSERT INTO messages"); },
                                               std::chrono::seconds(60)));
            sent_by_then = cloud_.requests().size();
            std::thread deleter([&] { delete_conversation(cid); });
            EXPECT_TRUE(irvo::test::eventually([] { return waits_for_a_lock("%DELETE FROM messages"); },
                                               std::chrono::seconds(60)));
            messages->work.commit();
            deleter.join();
            turn.join();
        } else {
            std::thread turn([&] { answer = send(); });
            EXPECT_TRUE(gate_->wait_until_held());
            delete_conversation(cid);
            sent_by_then = cloud_.requests().size();
            gate_->release();
            turn.join();
        }
        return {answer, sent_by_then};
    }

    std::shared_ptr<HeldCall> gate_;
    std::atomic<int> turn_calls_{0};
    std::atomic<int> held_call_{-1};
    std::string first_reply_;
};

// At each point of a turn, on the chat route and the front-end socket (the messaging bridges take
// the chat route): nothing reaches the cloud once the conversation is deleted, no row of it is
// left, and the client gets the refusal a turn sent to a deleted conversation gets, as a 404 before
// the answer's stream starts or as the error block once it has. The user's declared fact stays.
TEST_F(DeletedConversationTurn, NothingIsSentOrStoredOnceTheConversationIsDeleted) {
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        Point point;
        std::string name;
    } points[] = {
        {Point::before_recall, "before the recall's embedding"},
        {Point::during_chat_call, "while the chat call answers"},
        {Point::during_tool_round, "while a tool round's call answers"},
        {Point::before_answer_stored, "before the answer is stored"},
    };
    FrontendSocket socket(port_);
    for (const bool on_socket : {false, true}) {
        for (const auto& at : points) {
            SCOPED_TRACE(std::string(on_socket ? "socket, " : "chat route, ") + at.name);
            const std::int64_t cid = conversation_due_a_summary();
            // Before the recall, the turn stores the fact the message declares (and waits for it).
            const std::string message = at.point == Point::before_recall ? kDeclared + kQuestion : kQuestion;
            const Json body = {{"message", message}, {"conversation_id", cid}};
            std::string streamed;  // the chat route's whole stream
            const auto send = [&]() -> std::string {
                if (on_socket) {
                    socket.send(dumps_compact(Json{{"type", "chat_request"}, {"body", body}}));
                    const std::optional<std::string> frame = socket.receive();
                    return frame ? parse_json(*frame).at("data").at("reply").get<std::string>() : "<no frame>";
                }
                const StreamReply reply = chat(body);
                streamed = reply.body;
                if (reply.status != 200) return std::to_string(reply.status) + " " + reply.body;
                const std::string::size_type block = reply.body.rfind("data: ");
                return reply.body.substr(block == std::string::npos ? 0 : block);
            };
            const auto [answer, sent_by_then] = delete_during(at.point, cid, send);

            if (on_socket) {
                EXPECT_EQ(answer, "Error: " + kRefusal);
            } else if (at.point == Point::before_recall) {
                EXPECT_EQ(answer, "404 " + dumps_compact(Json{{"detail", "Conversation not found"}}));
            } else {
                EXPECT_EQ(answer, "data: " + dumps_ascii(Json{{"error", kRefusal}}) + "\n\n");
            }
            // An answer that came back once the conversation was deleted is not shown.
            if (at.point == Point::during_chat_call || at.point == Point::during_tool_round) {
                EXPECT_EQ(streamed.find(kAnswer.substr(0, 20)), std::string::npos) << streamed;
            }
            // The user's message is remembered after the answer: its end (or its embedding, were
            // it sent) is waited for.
            if (at.point != Point::before_recall) {
                const std::string line = "[VEC] conversation " + std::to_string(cid) + " was deleted";
                EXPECT_TRUE(irvo::test::eventually(
                    [&] { return log().find(line) != std::string::npos || cloud_.requests().size() > sent_by_then; },
                    std::chrono::seconds(60)));
            }
            const std::vector<fakes::RecordedRequest> requests = cloud_.requests();
            for (std::size_t i = sent_by_then; i < requests.size(); ++i) {
                ADD_FAILURE() << "sent after the delete: " << requests[i].path << " "
                              << requests[i].body.substr(0, 200);
            }
            if (at.point == Point::before_recall) {
                EXPECT_EQ(sent_by_then, 0u);
            }
            EXPECT_EQ(rows_of(cid), 0);
            cloud_.clear_requests();
        }
    }
    EXPECT_EQ(run("SELECT count(*) FROM memory_facts WHERE fact_text = 'the gate key hangs in the office. ' || $1",
                  kQuestion)[0][0]
                  .as<std::int64_t>(),
              2);
}

// A video turn whose conversation is deleted while the cloud starts its job asks nothing more (no
// status poll, no download) and keeps nothing; its client gets the refusal.
TEST_F(DeletedConversationTurn, AVideoTurnAsksNothingMoreOnceItsConversationIsDeleted) {
    ASSERT_NO_FATAL_FAILURE(start());
    HeldCall generate;
    cloud_.on_request("POST", "/api/local/kling/generate", [&](const fakes::RecordedRequest&) {
        generate.hold();
        return fakes::json_reply(200, R"({"task_id": "job-7", "status": "submitted"})");
    });
    cloud_.on("GET", "/api/local/kling/status/job-7",
              fakes::json_reply(200, R"({"status": "completed", "video_url": "https://cdn.example/v"})"));
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
    const std::int64_t cid = new_conversation();
    StreamReply reply;
    std::thread turn([&] {
        reply = chat({{"message", "A lighthouse in a storm"}, {"conversation_id", cid}, {"mode", "video"}});
    });
    EXPECT_TRUE(generate.wait_until_held());
    delete_conversation(cid);
    const std::size_t sent_by_then = cloud_.requests().size();
    generate.release();
    turn.join();

    EXPECT_EQ(reply.status, 200);
    const std::string::size_type block = reply.body.rfind("data: ");
    EXPECT_EQ(reply.body.substr(block == std::string::npos ? 0 : block),
              "data: " + dumps_ascii(Json{{"error", kRefusal}}) + "\n\n");
    const std::vector<fakes::RecordedRequest> requests = cloud_.requests();
    for (std::size_t i = sent_by_then; i < requests.size(); ++i) {
        ADD_FAILURE() << "sent after the delete: " << requests[i].method << " " << requests[i].path;
    }
    EXPECT_EQ(rows_of(cid), 0);
}

// Deleting a conversation removes the files of its messages' attachments, whichever road stored
// them, and its folder under the uploads folder; another conversation's files stay. A turn whose
// message waited to be stored while its conversation was deleted leaves no file either.
TEST_F(DeletedConversationTurn, DeletingAConversationRemovesItsAttachmentFiles) {
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path conversations =
        home_.path() / "Library" / "Application Support" / "Irvo" / "uploads" / "conversations";
    const auto attachment = [](const std::string& name) {
        return Json{{"name", name}, {"data_url", "data:text/plain;base64," + base64_encode("notes of " + name)}};
    };
    const auto files_in = [](const fs::path& folder) {
        std::size_t files = 0;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file();
        }
        return files;
    };
    const auto add_message = [&](std::int64_t cid, const std::string& name) {
        const http_test::Reply added = http_test::call(
            port_, "POST", "/api/conversations/" + std::to_string(cid) + "/messages",
            dumps_compact(Json{{"role", "user"}, {"content", "x"}, {"attachments", Json::array({attachment(name)})}}));
        EXPECT_EQ(added.status, 200) << added.body;
    };
    const std::int64_t cid = new_conversation();
    const std::int64_t other = new_conversation();
    const StreamReply turn = chat({{"message", "Keep these"},
                                   {"conversation_id", cid},
                                   {"attachments", Json::array({attachment("a.txt"), attachment("b.txt")})}});
    ASSERT_EQ(turn.status, 200) << turn.body;
    add_message(cid, "c.txt");
    add_message(other, "d.txt");
    ASSERT_EQ(files_in(conversations / std::to_string(cid)), 3u);

    delete_conversation(cid);
    EXPECT_FALSE(fs::exists(conversations / std::to_string(cid)));
    EXPECT_EQ(files_in(conversations / std::to_string(other)), 1u);

    const std::int64_t late = new_conversation();
    StreamReply refused;
    {
        TableLock messages("messages");
        std::thread sent([&] {
            refused = chat({{"message", "Keep this"},
                            {"conversation_id", late},
                            {"attachments", Json::array({attachment("e.txt")})}});
        });
        EXPECT_TRUE(irvo::test::eventually([] { return waits_for_a_lock("INSERT INTO messages"); },
                                           std::chrono::seconds(60)));
        std::thread deleter([&] { delete_conversation(late); });
        EXPECT_TRUE(irvo::test::eventually([] { return waits_for_a_lock("%DELETE FROM messages"); },
                                           std::chrono::seconds(60)));
        messages.work.commit();
        deleter.join();
        sent.join();
    }
    EXPECT_EQ(refused.status, 404) << refused.body;
    EXPECT_FALSE(fs::exists(conversations / std::to_string(late)));
    EXPECT_EQ(rows_of(late), 0);
}

}  // namespace
}  // namespace irvo::chat::test
