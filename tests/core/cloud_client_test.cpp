#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/core/core.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"

namespace irvo::core::test {
namespace {

using namespace std::chrono_literals;

class CloudClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings settings;
        settings.CLOUD_BASE_URL = cloud_.base_url();
        install_settings(settings);
    }

    fakes::FakeCloud cloud_;
};

TEST_F(CloudClientTest, KeyContentTypeAndBodyAreSentOnlyWhenGiven) {
    cloud_.on("POST", "/api/local/thing", fakes::json_reply(200, R"({"ok": true})"));

    CloudCallOptions with(5s, "sk-1");
    with.headers = {{"Accept", "application/json"}};
    EXPECT_EQ(cloud_request("POST", cloud_url("/api/local/thing?a=1"), R"({"x": 1})", with).status(), 200);
    EXPECT_EQ(cloud_request("POST", cloud_url("/api/local/thing"), std::nullopt, CloudCallOptions(5s)).status(), 200);

    const std::vector<fakes::RecordedRequest> requests = cloud_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/local/thing?a=1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-1");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"x": 1})");
    EXPECT_EQ(requests[1].header("Authorization"), "");
    EXPECT_EQ(requests[1].header("Content-Type"), "");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(CloudClientTest, TheCancelHookAbandonsARequestUnderWay) {
    fakes::FakeReply slow = fakes::json_reply(200, R"({"reply": "late"})");
    slow.delay = 60s;
    cloud_.on("POST", "/api/local/chat", slow);

    CloudCallOptions options(120s);
    options.cancelled = [this] { return !cloud_.requests().empty(); };
    try {
        cloud_call("POST", "/api/local/chat", Json::object(), options);
        ADD_FAILURE() << "the request was not abandoned";
    } catch (const HttpClientError& failure) {
        EXPECT_EQ(failure.kind(), HttpClientError::Kind::Cancelled);
    }
    EXPECT_TRUE(cloud_.wait_until([this] { return cloud_.requests().at(0).abandoned; }, 30s));
}

TEST_F(CloudClientTest, AnswersAreReadUpToTheirByteLimit) {
    constexpr std::size_t kLimit = 1000;
    struct Case {
        std::size_t size;
        bool read;
    };
    for (const Case& c : std::vector<Case>{{kLimit - 1, true}, {kLimit, true}, {kLimit + 1, false}}) {
        cloud_.on("GET", "/api/local/big", fakes::json_reply(200, std::string(c.size, 'a')));
        CloudCallOptions options(5s);
        options.max_answer_bytes = kLimit;
        try {
            EXPECT_EQ(cloud_request("GET", cloud_url("/api/local/big"), std::nullopt, options).text().size(), c.size);
            EXPECT_TRUE(c.read) << c.size << " bytes were read";
        } catch (const HttpClientError& failure) {
            EXPECT_FALSE(c.read) << failure.what();
            EXPECT_EQ(failure.kind(), HttpClientError::Kind::TooLarge);
            EXPECT_NE(std::string(failure.what()).find("larger than 1000 bytes"), std::string::npos) << failure.what();
        }
    }
    // Without a limit of its own a call still has one.
    EXPECT_EQ(CloudCallOptions(5s).max_answer_bytes, kMaxCloudAnswerBytes);
}

TEST_F(CloudClientTest, TheConnectTimeOutEndsAConnectThatCannotComplete) {
    // A listener of the shortest queue that accepts nothing: once connections fill its queue, the
    // system drops further connection requests, so a connect waits until its time-out.
    Poco::Net::ServerSocket full(Poco::Net::SocketAddress("127.0.0.1", 0), 0);
    Poco::Net::StreamSocket fillers[2];
    for (Poco::Net::StreamSocket& filler : fillers) filler.connectNB(full.address());

    // The whole-call time-out lies far past the bound, so only the connect time-out can end it in time.
    CloudCallOptions options(120s);
    options.connect_timeout = 1s;
    const auto start = std::chrono::steady_clock::now();
    try {
        cloud_request("GET", "http://" + full.address().toString() + "/api/local/x", std::nullopt, options);
        ADD_FAILURE() << "the connect completed";
    } catch (const HttpClientError& failure) {
        EXPECT_EQ(failure.kind(), HttpClientError::Kind::Timeout) << failure.what();
    }
    // A guard against the fault, not a speed check: without the connect time-out the call ends at
    // its whole-call time-out (120 s); with it, after about 1 s. The bound lies thirty times past
    // the one and four times short of the other.
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.timeout / 4);
}

TEST(CloudAnswerTest, ReadsTheBodyAsTextJsonReplyAndFailureDetail) {
    struct Case {
        int status;
        std::string body;
        bool parsed;
        Json data;
        std::optional<Json> reply;  // none: no reply member
        std::string failure_detail;
    };
    const std::vector<Case> cases = {
        {200, R"({"reply": "hi"})", true, Json{{"reply", "hi"}}, Json("hi"), R"({"reply": "hi"})"},
        {200, R"({"reply": null})", true, Json{{"reply", nullptr}}, Json(nullptr), R"({"reply": null})"},
        {200, "null", true, Json::object(), std::nullopt, "null"},
        {200, R"(["x"])", true, Json::array({"x"}), std::nullopt, R"(["x"])"},
        {502, "<html>\nBad\n</html>", false, Json{{"detail", "<html>\nBad\n</html>"}}, std::nullopt,
         "<html> Bad </html>"},
        {500, R"({"detail": "", "error": "quota"})", true, Json{{"detail", ""}, {"error", "quota"}}, std::nullopt,
         "quota"},
        {422, R"({"detail": [{"msg": "x"}]})", true, Json{{"detail", Json::array({Json{{"msg", "x"}}})}}, std::nullopt,
         "[{'msg': 'x'}]"},
        // Bytes that are no UTF-8 make the body no JSON; its text shows them replaced.
        {400, "{\"detail\": \"a\xff\"}", false, Json{{"detail", "{\"detail\": \"a\uFFFD\"}"}}, std::nullopt,
         "{\"detail\": \"a\uFFFD\"}"},
    };
    for (const Case& c : cases) {
        HttpResponse response;
        response.status = c.status;
        response.body = c.body;
        const CloudAnswer answer(response);
        EXPECT_EQ(answer.success(), c.status / 100 == 2) << c.body;
        EXPECT_EQ(answer.parsed().has_value(), c.parsed) << c.body;
        EXPECT_EQ(answer.data(), c.data) << c.body;
        EXPECT_EQ(answer.reply() ? std::optional<Json>(*answer.reply()) : std::nullopt, c.reply) << c.body;
        EXPECT_EQ(answer.failure_detail(), c.failure_detail) << c.body;
        if (c.parsed) {
            EXPECT_NO_THROW(answer.json()) << c.body;
        } else {
            EXPECT_THROW(answer.json(), JsonParseError) << c.body;
        }
    }
}

// A conversation mark the test sets itself.
class TestMark : public ConversationMark {
public:
    TestMark() : ConversationMark(UserId{1}, ConversationId{42}) {}
    void mark_deleted() { set_deleted(true); }
};

// Within a turn's scope every request is looked at for its conversation: not sent once it is
// deleted, abandoned when it is deleted while the request is under way; outside every scope, or
// on another thread, requests run as before. Scopes nest and end with their block.
TEST_F(CloudClientTest, ATurnsScopeSendsNothingForADeletedConversation) {
    fakes::FakeReply slow = fakes::json_reply(200, R"({"reply": "late"})");
    slow.delay = 60s;
    cloud_.on("POST", "/api/local/slow", slow);
    cloud_.on("POST", "/api/local/chat", fakes::json_reply(200, R"({"reply": "hi"})"));
    const auto ask = [](const std::string& path) {
        return cloud_call("POST", path, Json::object(), CloudCallOptions(120s)).status();
    };

    const auto live = std::make_shared<TestMark>();
    const auto gone = std::make_shared<TestMark>();
    gone->mark_deleted();
    {
        const TurnCloudScope turn(live);
        EXPECT_EQ(ask("/api/local/chat"), 200);
        {
            const TurnCloudScope inner(gone);
            EXPECT_EQ(TurnCloudScope::current(), gone);
            EXPECT_THROW(ask("/api/local/chat"), ConversationDeleted);
            // Another thread is no part of the turn.
            std::thread other([&] { EXPECT_EQ(ask("/api/local/chat"), 200); });
            other.join();
        }
        EXPECT_EQ(TurnCloudScope::current(), live);
        EXPECT_EQ(cloud_.requests().size(), 2u);

        // Deleted while the answer is awaited: given up at once, not after the answer's delay.
        std::thread deleter([&] {
            cloud_.wait_until([&] { return cloud_.requests().size() == 3; }, 60s);
            live->mark_deleted();
        });
        try {
            ask("/api/local/slow");
            ADD_FAILURE() << "the request was answered";
        } catch (const ConversationDeleted& refused) {
            EXPECT_EQ(refused.conversation_id(), ConversationId{42});
        }
        deleter.join();
        EXPECT_TRUE(cloud_.wait_until([&] { return cloud_.requests().back().abandoned; }, 60s));
    }
    EXPECT_EQ(TurnCloudScope::current(), nullptr);
    EXPECT_EQ(ask("/api/local/chat"), 200);
}

}  // namespace
}  // namespace irvo::core::test
