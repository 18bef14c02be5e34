// The preparation of a turn whose own message is large reads it a few times only: the tests that
// can be decided from its ends or from a few characters no longer go over all of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "tarvel/chat/chat.h"
#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "common/http/http.h"
#include "common/text/case_mapping.h"
#include "tests/support/cpu_time.h"
#include "tests/support/printed_lines.h"
#include "tests/turn/turn_fixture.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::chat::test {
namespace {

class LargeMessageTurn : public turn::test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        use_pack("general");
        // Earlier messages in the user's vector memory: both recall searches find rows to test.
        const ConversationId earlier = storage::create_conversation(user_id_, std::string("earlier"));
        for (int i = 0; i < 4; ++i) {
            const std::string text = "The quarterly figures of region " + std::to_string(i) +
                                     " were discussed at length, with the tides and the harbour fees of the year.";
            const MessageId id = storage::insert_message(user_id_, earlier, "user", text);
            irvo::test::printed_lines([&] {
                memory::insert_vector_memory_for_message(storage::ConversationWatch(user_id_, earlier), id, text,
                                                         "user");
            });
        }
    }

    // The least CPU time of the calling thread that preparing a turn of `message` takes, over
    // three turns (each in a conversation of its own).
    double preparation_seconds(const std::string& message) {
        double least = std::numeric_limits<double>::max();
        for (int run = 0; run < 3; ++run) {
            const Json payload = {{"message", message},
                                  {"conversation_id", storage::create_conversation(user_id_, std::string("turn"))}};
            const Request request("POST", "/api/chat/stream");
            irvo::test::printed_lines([&] {
                least = std::min(least, irvo::test::thread_cpu_seconds_of([&] {
                                     const PreparedTurn prepared =
                                         prepare_turn(request, read_chat_request(payload), ProjectSources{});
                                     EXPECT_FALSE(prepared.context.messages_for_model.empty());
                                 }));
            });
        }
        return least;
    }
};

TEST_F(LargeMessageTurn, ItsPreparationReadsTheMessageAFewTimesAtMost) {
    // A message as users paste one, with a question at its start: 4 MiB of prose with numbers.
    std::string message = "Here is the report, what do the figures say? ";
    while (message.size() < (std::size_t{4} << 20)) {
        message += "The quarterly figures of region " + std::to_string(message.size() % 997) + " went up. ";
    }
    message.pop_back();  // a message is stored trimmed
    const double ordinary = preparation_seconds("What did we say about the quarterly figures of region four?");
    const double large = preparation_seconds(message);

    // One plain reading of the message as routing once did it: lower-casing it whole and looking
    // for a list of phrases in it. Going over it once per test and per search, as the preparation
    // did, cost far more than ten of these.
    double one_reading = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run) {
        one_reading = std::min(one_reading, irvo::test::thread_cpu_seconds_of([&] {
                                   const std::string lowered = to_lower(message);
                                   std::size_t found = 0;
                                   for (int phrase = 0; phrase < 24; ++phrase) {
                                       found += lowered.find("no such phrase " + std::to_string(phrase)) ==
                                                std::string::npos;
                                   }
                                   volatile const std::size_t kept = found;
                                   (void)kept;
                               }));
    }
    EXPECT_LT(large - ordinary, 10 * one_reading)
        << "preparing a turn took " << large * 1000 << " ms with a 4 MiB message and " << ordinary * 1000
        << " ms with an ordinary one; one reading of the message takes " << one_reading * 1000 << " ms";

    // The message is stored whole and goes to the model whole.
    const PreparedTurn prepared = [&] {
        const Json payload = {{"message", message}, {"conversation_id", conversation_}};
        const Request request("POST", "/api/chat/stream");
        PreparedTurn turn;
        irvo::test::printed_lines([&] { turn = prepare_turn(request, read_chat_request(payload), ProjectSources{}); });
        return turn;
    }();
    const Json& last = prepared.context.messages_for_model.back();
    EXPECT_EQ(last["role"], "user");
    EXPECT_TRUE(last["content"].get<std::string>().ends_with(message));
    const Json stored = storage::list_messages(conversation_);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.back()["content"], message);
}

}  // namespace
}  // namespace irvo::chat::test
