/*
 * Checks the limit on simultaneous chat turns, first on a ChatTurnGate by itself and then through
 * chat requests sent from many threads. In the second test the fixture blocks the cloud's reply to
 * each turn, so admitted turns keep their places while the surplus requests are refused. Releasing
 * the replies lets the admitted turns finish, after which one more request shows that places came
 * back. The order matters: refusals are awaited first, then the replies are released, and only
 * then are the client threads joined.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/chat/chat_internal.h"
#include "tests/chat/embrix_chat_fixture.h"

namespace irvo::chat::test {
namespace {

// The cloud holds every turn's chat call until the test lets it answer.
class HeldCloudChat : public EmbrixChat {
protected:
    // Frees replies still blocked in turn_reply_for when a test ends before calling release
    // itself.
    void TearDown() override { release(); }

    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest&) override {
        std::unique_lock lock(held_mutex_);
        // Counts arrivals and is never lowered, so held() still includes turns that have since
        // been answered.
        ++held_;
        // Waiting gives up the mutex, so held() and release() can run meanwhile. Once released_ is
        // true it stays true, and later turns pass straight through.
        let_go_.wait(lock, [&] { return released_; });
        return fakes::chat_reply("Answered.");
    }

    void release() {
        const std::lock_guard lock(held_mutex_);
        released_ = true;
        let_go_.notify_all();
    }
    int held() {
        const std::lock_guard lock(held_mutex_);
        return held_;
    }

private:
    std::mutex held_mutex_;  // guards held_ and released_
    std::condition_variable let_go_;
    int held_ = 0;
    bool released_ = false;
};

TEST(ChatTurnGate, TakesItsLimitThenRefusesWithTheLimitNamedUntilAPlaceIsGivenBack) {
    ChatTurnGate gate(2, std::chrono::seconds(7));
    ChatTurnGate::Place first = gate.enter();
    const ChatTurnGate::Place second = gate.enter();
    ChatTurnGate::Place copy = first;  // a copy (the stream's) holds the same place
    try {
        gate.enter();
        ADD_FAILURE() << "a third turn was let in";
    } catch (const HttpError& refusal) {
        EXPECT_EQ(refusal.status(), 503);
        EXPECT_EQ(refusal.detail(), "Too many chat turns at once: at most 2 run at a time. Try again in 7 s.");
        EXPECT_EQ(refusal.headers(), (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "7"}}));
    }
    // The copy still holds this place, so the count stays at 2; resetting the copy drops it to 1,
    // which is second's place.
    first.reset();
    EXPECT_EQ(gate.running_for_tests(), 2);
    copy.reset();
    EXPECT_EQ(gate.running_for_tests(), 1);
    EXPECT_NO_THROW(gate.enter());
}

TEST_F(HeldCloudChat, ABurstPastTheLimitIsRefusedAtOnceWhileTheAdmittedTurnsRun) {
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr int PAST_LIMIT = 4;
    constexpr int BURST = kChatTurnsAtOnce + PAST_LIMIT;
    std::vector<std::int64_t> conversations;
    for (int i = 0; i < BURST; ++i) conversations.push_back(new_conversation());

    std::mutex mutex;
    std::vector<StreamReply> replies;  // guarded by mutex, in the order they ended
    std::vector<std::thread> clients;
    for (const std::int64_t conversation : conversations) {
        // The id is captured by value because the loop variable ends with each iteration; the
        // locals captured by reference outlive the threads, which are joined below.
        clients.emplace_back([&, conversation] {
            // The client's own time-out (60 s) decides how long it waits for an answer.
            StreamReply reply = chat({{"message", "How are the tides today?"}, {"conversation_id", conversation}});
            const std::lock_guard lock(mutex);
            replies.push_back(std::move(reply));
        });
    }
    const auto refused = [&] {
        const std::lock_guard lock(mutex);
        int count = 0;
        for (const StreamReply& reply : replies) count += reply.status == 503 ? 1 : 0;
        return count;
    };
    // The turns past the limit are answered while every admitted one still waits on the cloud.
    const bool told = eventually([&] { return refused() == PAST_LIMIT; }, 90s);
    // A non-fatal check, so that a failure still reaches release and the joins; destroying a
    // joinable std::thread would terminate the program.
    EXPECT_TRUE(told) << refused() << " of " << PAST_LIMIT << " refused; " << held() << " turns held by the cloud";
    // An upper bound only, as an admitted turn may not have reached the cloud yet.
    EXPECT_LE(held(), kChatTurnsAtOnce);
    release();
    for (std::thread& client : clients) client.join();

    int answered = 0;
    // No lock is needed here, since every thread that writes replies has been joined.
    for (const StreamReply& reply : replies) {
        if (reply.status == 503) {
            EXPECT_EQ(reply.headers.at("retry-after"), std::to_string(kChatTurnRetryAfter.count()));
            EXPECT_EQ(reply.json().at("detail"),
                      "Too many chat turns at once: at most " + std::to_string(kChatTurnsAtOnce) +
                          " run at a time. Try again in " + std::to_string(kChatTurnRetryAfter.count()) + " s.");
            continue;
        }
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(reply.complete && reply.body.find(R"({"done": true})") != std::string::npos) << reply.body;
        ++answered;
    }
    EXPECT_EQ(answered, kChatTurnsAtOnce);
    EXPECT_EQ(refused(), PAST_LIMIT);

    // Their places were given back: the next turn runs.
    const StreamReply next = chat({{"message", "And tomorrow?"}, {"conversation_id", conversations.front()}});
    EXPECT_EQ(next.status, 200) << next.body;
    EXPECT_TRUE(next.complete);
}

}  // namespace
}  // namespace irvo::chat::test
