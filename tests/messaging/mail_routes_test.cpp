/*
 * Drives the mail and pairing routes over HTTP against a fake cloud and checks both sides: the
 * reply the caller gets and the request the cloud records. The fixture serves the four routes from
 * its own application, while the base fixture supplies the settings, the stored key and the fake
 * cloud. Tests script the cloud's answer first and then call a route, since each route asks the
 * cloud during the call.
 */
#include "tests/messaging/messaging_fixture.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tests/support/free_port.h"

namespace irvo::messaging::test {
namespace {

class MailRoutes : public MessagingTest {
protected:
    void SetUp() override {
        // Must run first: it points the settings at the fake cloud and stores the key "relay-key"
        // that the tests expect to see forwarded.
        MessagingTest::SetUp();
        register_gmail_send_route(app_);
        register_slack_pair_route(app_);
        register_telegram_pair_route(app_);
        register_gmail_connect_route(app_);
        served_ = std::make_unique<http_test::Served>(app_);
    }

    http_test::Reply call(const std::string& method, const std::string& path, const std::string& body = "") {
        return served_->call(method, path, body);
    }

    Application app_;
    // Declared after app_ so that it is destroyed before the application it serves.
    std::unique_ptr<http_test::Served> served_;
};

TEST_F(MailRoutes, ForwardTheCloudsAnswerWhateverItsStatus) {
    // `body` is what the caller posts, `sent` the exact text the cloud must receive.
    struct Case {
        std::string method, path, cloud_path, body, sent;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/gmail/connect", "/api/local/gmail/connect", "", ""},
        {"POST", "/api/telegram/pair", "/api/local/telegram/pair", "", ""},
        {"POST", "/api/slack/pair", "/api/local/slack/pair", "", ""},
        {"POST", "/api/gmail/send", "/api/local/gmail/send", R"({"to":"a@b.c","subject":"Hé"})",
         R"({"to": "a@b.c", "subject": "H\u00e9"})"},
        {"POST", "/api/gmail/send", "/api/local/gmail/send", "{}", "{}"},
    };
    for (const Case& c : cases) {
        FakeReply reply;
        reply.status = 403;
        reply.body = R"({"url": "https://accounts.example.com/?a=1", "n": [1, 2]})";
        cloud_.on(c.method, c.cloud_path, reply);
        // Drops the previous case's request, so the count of one below holds for each case.
        cloud_.clear_requests();
        const http_test::Reply answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, 200) << c.path;
        // The cloud's 403 is not passed on, and its JSON comes back without blanks but with its
        // key order kept.
        EXPECT_EQ(answer.body, R"({"url":"https://accounts.example.com/?a=1","n":[1,2]})") << c.path;
        ASSERT_EQ(cloud_.requests().size(), 1u) << c.path;
        const fakes::RecordedRequest request = cloud_.requests()[0];
        EXPECT_EQ(request.method, c.method) << c.path;
        EXPECT_EQ(request.path, c.cloud_path) << c.path;
        EXPECT_EQ(request.body, c.sent) << c.path;
        EXPECT_EQ(request.header("Authorization"), "Bearer relay-key") << c.path;
    }
    // Not JSON, or no answer: the server's internal error.
    FakeReply page;
    page.body = "<html>error</html>";
    page.content_type = "text/html";
    cloud_.on("POST", "/api/local/slack/pair", page);
    EXPECT_EQ(call("POST", "/api/slack/pair").status, 500);
    // Stays last because the changed settings hold for the rest of the test.
    point_settings_at(irvo::test::unserved_base_url());
    EXPECT_EQ(call("GET", "/api/gmail/connect").status, 500);
}

TEST_F(MailRoutes, WithoutAKey) {
    store_key(std::nullopt);
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/gmail/connect"}, {"POST", "/api/telegram/pair"}}) {
        const http_test::Reply answer = call(method, path);
        EXPECT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.body, R"({"ok":false,"detail":"Not logged in"})") << path;
    }
    // These two report the missing key as a 401, unlike the pair above, which answers 200 with
    // "ok" false.
    for (const auto& [path, body] :
         std::vector<std::pair<std::string, std::string>>{{"/api/slack/pair", ""}, {"/api/gmail/send", "{}"}}) {
        const http_test::Reply answer = call("POST", path, body);
        EXPECT_EQ(answer.status, 401) << path;
        EXPECT_EQ(answer.body, R"({"detail":"Not logged in"})") << path;
    }
    EXPECT_TRUE(cloud_.requests().empty());
    // The body of the mail send must be a JSON object.
    store_key("relay-key");
    // With a key stored again, the 422 can only come from the body.
    EXPECT_EQ(call("POST", "/api/gmail/send", "[1]").status, 422);
    EXPECT_EQ(call("POST", "/api/gmail/send").status, 422);
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(MailRoutes, PairingTelegramMakesTheOwnersChatBeLookedUpAgain) {
    pair_chat(42);
    EXPECT_EQ(owner_chat_id(), 42);
    // Changes only the cloud's answer, so 42 below shows that the lookup is not repeated.
    pair_chat_without_forgetting(77);
    EXPECT_EQ(owner_chat_id(), 42);  // kept
    FakeReply paired;
    paired.body = R"({"ok": true})";
    cloud_.on("POST", "/api/local/telegram/pair", paired);
    EXPECT_EQ(call("POST", "/api/telegram/pair").status, 200);
    EXPECT_EQ(owner_chat_id(), 77);
}

}  // namespace
}  // namespace irvo::messaging::test
