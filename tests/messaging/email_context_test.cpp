#include "tests/messaging/messaging_fixture.h"

namespace irvo::messaging::test {
namespace {

using EmailContext = MessagingTest;

std::size_t inbox_requests(const FakeCloud& cloud) {
    std::size_t count = 0;
    for (const auto& request : cloud.requests()) {
        count += request.path == "/api/local/gmail/inbox?max_results=10";
    }
    return count;
}

void inbox_answers(FakeCloud& cloud, const std::string& body, int status = 200) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    cloud.on("GET", "/api/local/gmail/inbox", reply);
}

TEST_F(EmailContext, OnlyMessagesAboutMailAskTheInbox) {
    inbox_answers(cloud_, R"({"messages": []})");
    EXPECT_EQ(maybe_inject_email_context("Good morning!"), "");
    EXPECT_EQ(inbox_requests(cloud_), 0u);
    for (const char* text : {"What is in my INBOX?", "send a voicemail", "any unread messages"}) {
        EXPECT_EQ(maybe_inject_email_context(text), "\n\n[USER'S GMAIL: No recent emails found]\n") << text;
    }
    EXPECT_EQ(inbox_requests(cloud_), 3u);
    const auto request = cloud_.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Authorization"), "Bearer relay-key");

    inbox_answers(cloud_, R"({"other": 1})");
    EXPECT_EQ(maybe_inject_email_context("email?"), "\n\n[USER'S GMAIL: No recent emails found]\n");

    store_key(std::nullopt);
    const std::size_t before = inbox_requests(cloud_);
    EXPECT_EQ(maybe_inject_email_context("check my email"), "");
    EXPECT_EQ(inbox_requests(cloud_), before);
}

TEST_F(EmailContext, MailsBecomeOneBlock) {
    const std::string long_body(1000, 'b');
    inbox_answers(cloud_, dumps_ascii(Json{{"messages", Json::array({
                                           Json{{"id", 1}, {"from", "Ann"}, {"subject", "Hi"}, {"body", long_body}},
                                           Json{{"id", "m2"}, {"from", "Bob"}, {"subject", "Re"}, {"snippet", "Snip"}},
                                           Json{{"id", "m3"}, {"from", "Cy"}, {"subject", "S"}, {"body", ""},
                                                {"snippet", "unused"}},
                                       })}}));
    StdoutCapture out;
    EXPECT_EQ(maybe_inject_email_context("my mail"),
              "\n\n[USER'S RECENT EMAILS]\n- ID: 1 | From: Ann | Subject: Hi | Body: " + long_body.substr(0, 300) +
                  "\n- ID: m2 | From: Bob | Subject: Re | Body: Snip\n- ID: m3 | From: Cy | Subject: S | Body: \n"
                  "[END EMAILS]\n");
    EXPECT_EQ(out.lines_starting("[GMAIL]"), std::vector<std::string>{"[GMAIL] Injected 3 emails into chat context"});
}

TEST_F(EmailContext, FailuresGiveNothing) {
    StdoutCapture out;
    inbox_answers(cloud_, R"({"detail": "no"})", 401);
    EXPECT_EQ(maybe_inject_email_context("email"), "");
    inbox_answers(cloud_, "{}", 500);
    EXPECT_EQ(maybe_inject_email_context("email"), "");
    EXPECT_TRUE(out.lines_starting("[GMAIL]").empty());

    inbox_answers(cloud_, R"({"messages": [{"id": 1, "from": "Ann", "subject": "Hi"}, {"id": 2, "from": "Bob"}]})");
    EXPECT_EQ(maybe_inject_email_context("email"), "");
    inbox_answers(cloud_, "not json");
    EXPECT_EQ(maybe_inject_email_context("email"), "");
    const std::vector<std::string> errors = out.lines_starting("[GMAIL] Inject error: ");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "[GMAIL] Inject error: a mail has no 'subject'");
}

TEST(TurnOrigins, OnlyTheBridgesHeaderNamesABridgeAndNobodyCanClaimTheOwner) {
    EXPECT_EQ(turn_origin_of_header(std::nullopt), TurnOrigin::local);
    EXPECT_EQ(turn_origin_of_header(turn_origin_header_value(TurnOrigin::owner_channel)), TurnOrigin::owner_channel);
    EXPECT_EQ(turn_origin_of_header(turn_origin_header_value(TurnOrigin::restricted_channel)),
              TurnOrigin::restricted_channel);
    const std::string owner = turn_origin_header_value(TurnOrigin::owner_channel);
    for (const std::string& forged : {std::string("owner"), std::string(""), std::string(64, '0') + " owner",
                                      owner + " ", owner.substr(1), " " + owner}) {
        EXPECT_EQ(turn_origin_of_header(forged), TurnOrigin::restricted_channel) << forged;
    }
    Request request("POST", "/api/chat/stream");
    EXPECT_EQ(turn_origin(request), TurnOrigin::local);
    request.add_header(std::string(TURN_ORIGIN_HEADER), owner);
    EXPECT_EQ(turn_origin(request), TurnOrigin::owner_channel);

    const TurnPermissions restricted = turn_permissions(TurnOrigin::restricted_channel);
    EXPECT_FALSE(restricted.shell_tool || restricted.keychain_tool || restricted.mail_tools ||
                 restricted.calendar_tools || restricted.inbox_context);
    const TurnPermissions own = turn_permissions(TurnOrigin::owner_channel);
    EXPECT_TRUE(own.shell_tool && own.keychain_tool && own.mail_tools && own.calendar_tools && own.inbox_context);
    EXPECT_FALSE(own.keychain_output_in_answer);
    EXPECT_TRUE(turn_permissions(TurnOrigin::local).keychain_output_in_answer);
}

}  // namespace
}  // namespace irvo::messaging::test
