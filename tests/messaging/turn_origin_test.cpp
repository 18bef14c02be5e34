#include "tarvel/messaging/messaging_internal.h"
#include "tests/messaging/messaging_fixture.h"

namespace irvo::messaging::test {
namespace {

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
                 restricted.calendar_tools || restricted.inbox_context || restricted.owner_memory ||
                 restricted.memory_writes || restricted.switch_mode);
    const TurnPermissions own = turn_permissions(TurnOrigin::owner_channel);
    EXPECT_TRUE(own.shell_tool && own.keychain_tool && own.mail_tools && own.calendar_tools && own.inbox_context &&
                own.owner_memory && own.memory_writes && own.switch_mode);
    EXPECT_FALSE(own.keychain_output_in_answer);
    EXPECT_TRUE(turn_permissions(TurnOrigin::local).keychain_output_in_answer);

    for (const char* tool : {"send_email", "read_email", "check_calendar", "create_event", "delete_event",
                             "run_shell_command"}) {
        EXPECT_FALSE(turn_may_run_tool(TurnOrigin::restricted_channel, tool, "ls")) << tool;
        EXPECT_TRUE(turn_may_run_tool(TurnOrigin::owner_channel, tool, "ls")) << tool;
        EXPECT_TRUE(turn_may_run_tool(TurnOrigin::local, tool, "security dump-keychain")) << tool;
    }
    EXPECT_TRUE(turn_may_run_tool(TurnOrigin::restricted_channel, "write_file"));
    EXPECT_TRUE(turn_may_run_tool(TurnOrigin::owner_channel, "run_shell_command", "security find-generic-password"));
}

TEST(KeychainCommands, AreRecognisedByTheCommandsWordsNotBySubstrings) {
    for (const char* command :
         {"security find-generic-password -w -s x", "security\tfind-generic-password -s x", "  security   dump-keychain",
          "/usr/bin/security find-internet-password", "'security' find-generic-password", "\"sec\"urity list-keychains",
          "s\\ecurity find-generic-password", "SECURITY find-generic-password", "ls; security find-generic-password",
          "echo $(security find-generic-password -w)", "env security find-generic-password", "dump-keychain",
          "cat ~/Library/Keychains/login.keychain-db"}) {
        EXPECT_TRUE(is_keychain_command(command)) << command;
    }
    for (const char* command : {"ls -la", "echo cybersecurity report", "grep -r insecurity notes.txt",
                                "cat securityplan.md", "echo 'the security team'x"}) {
        EXPECT_FALSE(is_keychain_command(command)) << command;
    }
}

using LoopbackChatCall = MessagingTest;

TEST_F(LoopbackChatCall, CarriesItsOriginAndIsBoundedInTimeAndSize) {
    chat_.answer_text({"fine"});
    LoopbackChat call;
    call.message = "hi";
    call.conversation_id = 9;
    call.mode = "full";
    call.origin = TurnOrigin::owner_channel;
    const HttpResponse answer = post_loopback_chat(call);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(join_stream_deltas(answer.body), "fine");
    ASSERT_EQ(chat_.calls().size(), 1u);
    EXPECT_EQ(dumps_ascii(chat_.calls()[0].body), R"({"message": "hi", "conversation_id": 9, "mode": "full"})");
    EXPECT_EQ(chat_.calls()[0].origin, TurnOrigin::owner_channel);

    // A turn that only ever sends pings ends at the total deadline.
    chat_.answer(std::vector<std::string>(100, chat_event("ping", Json::object())), 200, 50ms);
    call.total_timeout = 300ms;
    try {
        post_loopback_chat(call);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpClientError& failure) {
        EXPECT_EQ(failure.kind(), HttpClientError::Kind::Timeout);
    }
    // An answer larger than the cap is refused.
    chat_.answer({delta_event(std::string(LOOPBACK_ANSWER_CAP_BYTES, 'a'))});
    call.total_timeout = 60s;
    try {
        post_loopback_chat(call);
        ADD_FAILURE() << "no size refusal";
    } catch (const HttpClientError& failure) {
        EXPECT_EQ(failure.kind(), HttpClientError::Kind::TooLarge);
    }
}

}  // namespace
}  // namespace irvo::messaging::test
