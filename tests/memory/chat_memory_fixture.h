#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/text/py_repr.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/memory/memory_fixture.h"
#include "common/db/db_scope.h"

namespace irvo::memory::test {

// The memory fixture with a stored cloud key, conversations with messages, and scripted
// answers of the cloud chat endpoint.
class ChatMemoryTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        storage::upsert_local_settings(user_id_, std::string("sk-test"));
    }

    // A conversation of the local user with this title (null stores null).
    std::int64_t conversation(const std::optional<std::string>& title) const {
        const std::int64_t id = storage::create_conversation(user_id_, std::string("placeholder")).value();
        storage::DbScope scope = storage::db();
        scope.exec("UPDATE conversations SET title = $1 WHERE id = $2", title ? title->c_str() : nullptr, id);
        scope.commit();
        return id;
    }

    // Stores messages alternating user / assistant, "m1", "m2", ...; returns the newest id.
    std::int64_t add_messages(std::int64_t conversation_id, int count, int first = 1) const {
        std::int64_t id = 0;
        for (int i = first; i < first + count; ++i) {
            id = storage::insert_message(user_id_, ConversationId{conversation_id}, i % 2 ? "user" : "assistant",
                                         "m" + std::to_string(i))
                     .value();
        }
        return id;
    }

    std::int64_t add_message(std::int64_t conversation_id, const std::string& role, const std::string& content) const {
        return storage::insert_message(user_id_, ConversationId{conversation_id}, role, content).value();
    }

    // Answers of the chat endpoint, one per request and in order: each {"reply": text}.
    void chat_replies(const std::vector<std::string>& texts) {
        std::vector<fakes::FakeReply> replies;
        for (const std::string& text : texts) {
            replies.push_back(fakes::chat_reply(text));
        }
        cloud_.on_sequence("POST", "/api/local/chat", replies);
    }

    // The bodies of every chat request so far, in order.
    std::vector<Json> chat_requests() const { return request_bodies("/api/local/chat"); }

    // The system and user texts of a chat request, with its mode.
    struct SentTexts {
        std::string system;
        std::string user_text;
        std::string mode;
        bool operator==(const SentTexts&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const SentTexts& texts) {
            return out << "{system: " << py_repr_text(texts.system) << ", user_text: " << py_repr_text(texts.user_text)
                       << ", mode: " << texts.mode << "}";
        }
    };
    static SentTexts sent(const Json& body) {
        return {body.at("messages").at(0).at("content").get<std::string>(),
                body.at("messages").at(1).at("content").get<std::string>(), body.at("mode").get<std::string>()};
    }
};

}  // namespace irvo::memory::test
