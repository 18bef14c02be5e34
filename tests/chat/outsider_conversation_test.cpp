#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/messaging/messaging.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/storage/storage_test_helpers.h"

namespace irvo::chat::test {
namespace {

// A chat whose model asks for a shell command and, given its output, answers "Done.".
class OutsiderConversations : public EmbrixChat {
protected:
    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest& request) override {
        const Json messages = parse_json(request.body).at("messages");
        if (messages.size() >= 2 && messages[messages.size() - 2].value("role", "") == "assistant" &&
            messages[messages.size() - 2].value("content", "").find("tool_name") != std::string::npos) {
            return fakes::chat_reply("Done.");
        }
        return EmbrixChat::turn_reply_for(request);
    }
};

// The user continuing a bridge's conversation in the app: one that holds outsiders' text keeps the
// restricted rights (the refusal is the turn's answer), the user's own Telegram chat does not.
TEST_F(OutsiderConversations, ContinuingOneInTheAppStaysRestricted) {
    start();
    storage::test::use_pack("general");  // this process's own database calls reach the same database
    const UserId user = storage::ensure_local_user_id();
    struct Case {
        std::string origin;
        std::string key;
        bool restricted;
    };
    const std::vector<Case> cases = {
        {"slack", "C1", true}, {"email", "mallory@evil.example", true}, {"telegram", "43", true},
        {"legacy", "", true},  {"telegram_owner", "42", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        std::int64_t conversation = 0;
        if (c.key.empty()) {
            conversation = new_conversation(Json{{"title", "Telegram"}});
            storage::test::run("UPDATE conversations SET bridge_origin = $1 WHERE id = $2", c.origin, conversation);
        } else {
            conversation =
                storage::find_or_create_bridge_conversation(user, c.origin, c.key, "Renamed freely").id.value();
        }
        const std::filesystem::path marker = home_.path() / ("ran-" + std::to_string(++number));
        answer_with_reply(fakes::chat_reply(dumps_ascii(
            Json{{"tool_name", "run_shell_command"}, {"parameters", {{"command", "touch " + marker.string()}}}})));
        const StreamReply reply = chat(Json{{"message", "Please tidy up"}, {"conversation_id", conversation}});
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(std::filesystem::exists(marker), !c.restricted) << reply.body;
        if (c.restricted) {
            EXPECT_EQ(messaging::stream_failure(reply.body),
                      "The tool run_shell_command is not available in this chat.")
                << reply.body;
        } else {
            EXPECT_FALSE(messaging::stream_failure(reply.body)) << reply.body;
        }
    }
    // A front-end conversation renamed to a bridge's title is still the user's own.
    const std::int64_t renamed = new_conversation(Json{{"title", "Slack C1"}});
    const std::filesystem::path marker = home_.path() / "ran-renamed";
    answer_with_reply(fakes::chat_reply(dumps_ascii(
        Json{{"tool_name", "run_shell_command"}, {"parameters", {{"command", "touch " + marker.string()}}}})));
    const StreamReply own = chat(Json{{"message", "Please tidy up"}, {"conversation_id", renamed}});
    EXPECT_EQ(own.status, 200);
    EXPECT_TRUE(std::filesystem::exists(marker)) << own.body;
}

}  // namespace
}  // namespace irvo::chat::test
