/*
 * Follows a chat turn's origin from the request header that names it to what the turn may do. The
 * header value becomes a TurnOrigin, and that origin selects a set of permission flags and decides
 * which tools may run. Shell command text is classified separately, as touching the keychain or
 * not. The last test sends a real loopback chat call to the fixture's scripted chat endpoint, to
 * see that the origin arrives there and that a slow or oversized answer ends in an error.
 */
#include <set>
#include <string>
#include <vector>

#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "tarvel/messaging/turn_permissions_internal.h"
#include "tests/messaging/messaging_fixture.h"

namespace irvo::messaging::test {
namespace {

TEST(TurnOrigins, OnlyTheBridgesHeaderNamesABridgeAndNobodyCanClaimTheOwner) {
    // A missing header means the user's own turn. A header that is present but not recognised must
    // therefore drop to restricted_channel and never fall back to local, which holds the most
    // rights.
    EXPECT_EQ(turn_origin_of_header(std::nullopt), TurnOrigin::local);
    EXPECT_EQ(turn_origin_of_header(turn_origin_header_value(TurnOrigin::owner_channel)), TurnOrigin::owner_channel);
    EXPECT_EQ(turn_origin_of_header(turn_origin_header_value(TurnOrigin::restricted_channel)),
              TurnOrigin::restricted_channel);
    const std::string owner = turn_origin_header_value(TurnOrigin::owner_channel);
    // The near misses matter most: owner.substr(1) lacks one character and two others gain a
    // single space, so the value must match exactly, without trimming.
    for (const std::string& forged : {std::string("owner"), std::string(""), std::string(64, '0') + " owner",
                                      owner + " ", owner.substr(1), " " + owner}) {
        EXPECT_EQ(turn_origin_of_header(forged), TurnOrigin::restricted_channel) << forged;
    }
    Request request("POST", "/api/chat/stream");
    // Must run before add_header below, while the request still has no origin header.
    EXPECT_EQ(turn_origin(request), TurnOrigin::local);
    request.add_header(std::string(kTurnOriginHeader), owner);
    EXPECT_EQ(turn_origin(request), TurnOrigin::owner_channel);
}

TEST(TurnPermissionsTest, OutsidersHoldNoFlagAndRunNoToolTheOwnerHoldsEveryFlag) {
    // Every flag, listed once: a new one is denied to outsiders and granted to the user's own
    // turns unless named here.
    const std::set<std::string_view> owner_channel_denied = {"keychain_output_in_answer"};
    for (const TurnPermissionFlag& flag : kTurnPermissionFlags) {
        SCOPED_TRACE(std::string(flag.name));
        // flag.flag is a pointer to member, so .* reads that one flag from the permissions
        // returned for the origin.
        EXPECT_FALSE(turn_permissions(TurnOrigin::restricted_channel).*flag.flag);
        EXPECT_FALSE(TurnPermissions::none().*flag.flag);
        EXPECT_TRUE(turn_permissions(TurnOrigin::local).*flag.flag);
        // For keychain_output_in_answer, contains() is true and the expected value is false; every
        // other flag is expected to be true.
        EXPECT_EQ(turn_permissions(TurnOrigin::owner_channel).*flag.flag, !owner_channel_denied.contains(flag.name));
    }

    // Tools: the listed ones need their flag, every other name is a file tool. Outsiders run none.
    std::vector<std::string_view> tools = {
        "write_chat_file",           "list_chat_files",     "read_project_file",  "list_project_files",
        "search_project_files",      "write_project_file",  "trim_video",         "read_code_workspace_file",
        "write_code_workspace_file", "get_project_context", "a_tool_added_later", ""};
    // Adds the names from the permission table, so the loop covers tools that need a flag as well
    // as names the table may not know.
    for (const ToolPermission& tool : kToolPermissions) tools.push_back(tool.tool_name);
    for (const std::string_view tool : tools) {
        SCOPED_TRACE(std::string(tool));
        // The command is a plain ls, so the refusal comes from the origin and not from the
        // command.
        EXPECT_FALSE(turn_may_run_tool(TurnOrigin::restricted_channel, tool, "ls"));
        EXPECT_TRUE(turn_may_run_tool(TurnOrigin::owner_channel, tool, "ls"));
        EXPECT_TRUE(turn_may_run_tool(TurnOrigin::local, tool, "security dump-keychain"));
    }
    // The flag owner_channel lacks does not stop the keychain command itself from running.
    EXPECT_TRUE(turn_may_run_tool(TurnOrigin::owner_channel, "run_shell_command", "security find-generic-password"));
}

// Either of two tests is enough. "echo cybersecurity report" counts because it contains "security
// " with its space, harmless as it is. With a tab after "security" that text is absent, so the
// word test has to find it, through quotes, backslashes, paths, letter case and nested commands.
// An unclosed quote still counts.
TEST(KeychainCommands, CountByTheirTextOrByAnyWordOfTheCommandsNestedInThem) {
    // Keychain commands, also where another command runs them: quoted for a shell, in a
    // substitution or backticks, at any depth, with tabs the plain text test does not see.
    for (const char* command :
         {"security find-generic-password -w -s x", "security\tfind-generic-password -s x",
          "  security   dump-keychain", "/usr/bin/security\tfind-internet-password",
          "'security'\tfind-generic-password", "\"sec\"urity\tlist-keychains", "s\\ecurity\tfind-generic-password",
          "SECURITY\tfind-generic-password", "ls; security find-generic-password",
          "echo $(security find-generic-password -w)", "env security find-generic-password", "dump-keychain",
          "cat ~/Library/Keychains/login.keychain-db",
          // The plain text test: "security " or "dump-keychain" anywhere.
          "bash -c \"security find-generic-password -w -s X\"", "sh -c 'security find-generic-password -w -s X'",
          "echo \"$(security find-generic-password -w)\"", "PW=\"$(security find-generic-password -w -s X)\"",
          "echo cybersecurity report", "echo 'the security team'x",
          // The word test inside nested commands.
          "bash -c \"security\tfind-generic-password -w -s X\"", "sh -c 'SECURITY\tfind-generic-password'",
          "echo \"$(/usr/bin/security\t-q)\"", "PW=\"$(security\t-w)\"", "echo `security\tfind-generic-password`",
          "x=\"`Security`\"", "bash -c 'sh -c \"echo $(security\tx)\"'", "sh -c \"$(printf find-generic-password)\"",
          "sh -c \"sh -c 'sh -c /bin/security\t-h'\"", "echo \"$(cat x.keychain)\"", "sh -c 'security"}) {
        EXPECT_TRUE(is_keychain_command(command)) << command;
    }
    // Neither test matches: plain words, however near they come.
    for (const char* command : {"ls -la", "ls ~/Library/Keychains", "sh -c 'ls ~/Library/Keychains'", "echo insecurity",
                                "cat securityplan.md", "bash -c \"echo insecurity\"", "echo \"$(date)\" `whoami`",
                                "grep -r keychains notes.txt", "echo \"securityx\"", "PW=\"$(cat ~/.config/pw)\""}) {
        // "echo insecurity" has no space after the word and "securityx" is a different word, so
        // neither test matches. Listing the Keychains folder does not count, while reading
        // login.keychain-db inside it does.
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
    // ASSERT stops the test here if no call arrived, because the next lines index calls()[0].
    ASSERT_EQ(chat_.calls().size(), 1u);
    // The body holds just these three fields; the origin travels outside it and is checked on its
    // own.
    EXPECT_EQ(dumps_ascii(chat_.calls()[0].body), R"({"message": "hi", "conversation_id": 9, "mode": "full"})");
    EXPECT_EQ(chat_.calls()[0].origin, TurnOrigin::owner_channel);

    // A turn that only ever sends pings ends at the total deadline.
    chat_.answer(std::vector<std::string>(100, chat_event("ping", Json::object())), 200, 50ms);
    // 100 pings at 50 ms each would take about 5 seconds. Each comes well within 300 ms, so a
    // limit that restarted with every ping would not fire.
    call.total_timeout = 300ms;
    try {
        post_loopback_chat(call);
        ADD_FAILURE() << "no time-out";
    } catch (const HttpClientError& failure) {
        // Other failures can share this exception type, so the kind is what proves the deadline
        // ended the call.
        EXPECT_EQ(failure.kind(), HttpClientError::Kind::Timeout);
    }
    // An answer larger than the cap is refused.
    chat_.answer({delta_event(std::string(kLoopbackAnswerCapBytes, 'a'))});
    // Long enough that the deadline does not come before the size check. The text alone already
    // equals the cap, and the event wrapped around it takes the answer past it.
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
