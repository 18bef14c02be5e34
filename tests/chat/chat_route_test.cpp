/*
 * Drives chat turns end to end: a request is posted to the chat stream, a fake cloud answers it,
 * and the tests compare the streamed chunks, the requests the cloud recorded and the rows left in
 * the database. Each test calls start() first to bring the program up, and sets a cloud reply
 * before the turn that is meant to receive it. Replies and requests pass through the same running
 * program, so recorded calls and stored messages add up over a test and the expected counts depend
 * on the order of the turns. Effects that may land after the client has stopped reading are polled
 * for with eventually().
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "common/text/code_points.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/event_chunks.h"
#include "tests/support/free_port.h"

namespace irvo::chat::test {
namespace {

using irvo::test::event_chunks;
using storage::test::run;

// Takes the first cell of the first row, so the statement has to yield a row. A COUNT(*) does that
// even when nothing matches, which is why a poll can call this before the rows exist.
std::int64_t count(const std::string& sql, std::int64_t id) {
    return run(sql, id)[0][0].as<std::int64_t>();
}

// Three turns share one conversation. The first is checked in detail on the wire, at the cloud and
// in the tables; the other two only lengthen the conversation until summary and title are due.
TEST_F(EmbrixChat, GeneralTurnStreamsItsAnswerAndStoresItWithMemorySummaryAndTitle) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::string message =
        "Hello Irvo \u2014 please explain to me how the tides work along the coast where I live, in plain words, please.";
    // The length is taken in code points: the dash counts once although UTF-8 needs three bytes
    // for it.
    ASSERT_GE(cp_length(message), 100u);
    // 250 code points but 251 bytes, because the accented letter takes two. The expected deltas
    // hold 120, 120 and 10 code points; a split by bytes would move the first border one letter
    // forward and fail the comparison.
    const std::string answer = "\u00e9" + std::string(249, 'a');
    // The record wraps the list of sources in an outer object with a provider. The stream carries
    // only the inner list, while the stored message keeps the outer object, so the two checks
    // below expect different shapes.
    const Json citations = {{"citations", Json::array({Json{{"url", "https://tides.example/a"}, {"title", "Tides"}}})},
                            {"provider", "web"}};
    answer_with(Json{{"reply", answer}, {"citations", citations}});

    // The blanks around the message must be gone in the stored row, which is compared with the
    // bare text.
    const StreamReply reply = chat({{"message", "  " + message + "  "}, {"conversation_id", conversation}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.headers.at("content-type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(reply.headers.at("cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(reply.headers.at("x-accel-buffering"), "no");
    EXPECT_EQ(reply.headers.at("connection"), "keep-alive");
    EXPECT_EQ(reply.chunks, event_chunks({
                                {"status", R"({"text": "Thinking\u2026"})"},
                                {"status", R"({"text": ""})"},
                                {"message", R"({"delta": "\u00e9)" + std::string(119, 'a') + "\"}"},
                                {"message", R"({"delta": ")" + std::string(120, 'a') + "\"}"},
                                {"message", R"({"delta": ")" + std::string(10, 'a') + "\"}"},
                                {"citations", R"([{"url": "https://tides.example/a", "title": "Tides"}])"},
                                {"message", R"({"done": true})"},
                            }));

    // The request the cloud received, exactly: key order, headers, ASCII-escaped body.
    const std::vector<fakes::RecordedRequest> calls = turn_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(calls[0].header("Accept"), "application/json");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
    // These three bytes are the dash in UTF-8. The next check looks for its escaped form, so a
    // body that had simply lost the dash would not pass.
    EXPECT_EQ(calls[0].body.find("\xE2\x80\x94"), std::string::npos) << "non-ASCII must be escaped";
    EXPECT_NE(calls[0].body.find("Hello Irvo \\u2014 please"), std::string::npos);
    const Json sent = parse_json(calls[0].body);
    // Collected into a list so that the order is compared along with the names. This relies on
    // Json keeping the order of the document when it parses; the expected order is not
    // alphabetical.
    std::vector<std::string> keys;
    for (const auto& item : sent.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "mode", "pack_id", "attachments", "provider", "model"}));
    EXPECT_EQ(sent["mode"], "fast");
    EXPECT_EQ(sent["pack_id"], "general");
    EXPECT_EQ(sent["attachments"], Json::array());
    EXPECT_EQ(sent["provider"], "");
    EXPECT_EQ(sent["model"], "");
    const Json& messages = sent["messages"];
    ASSERT_EQ(messages.size(), 2u) << messages.dump();
    EXPECT_EQ(messages[0]["role"], "system");
    const std::string system = messages[0]["content"].get<std::string>();
    EXPECT_TRUE(system.ends_with("\u2014 always attempt retrieval first.")) << system;
    EXPECT_NE(system.find("## CHAT FILE TOOLS\n"), std::string::npos);
    EXPECT_EQ(messages[1]["role"], "user");
    // Only the end is compared, since the turn may put other text ahead of what the user wrote, as
    // it does with recent mail.
    EXPECT_TRUE(messages[1]["content"].get<std::string>().ends_with(message)) << messages[1];

    // Both messages are stored, the answer with its whole citations record, and both have vector
    // memory (the answer's once the turn has stored it).
    ASSERT_TRUE(eventually([&] {
        return count("SELECT COUNT(*) FROM vector_memory WHERE conversation_id = $1", conversation) == 2;
    })) << log();
    const Json stored = stored_messages(conversation);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["role"], "user");
    EXPECT_EQ(stored[0]["content"], message);
    EXPECT_EQ(stored[1]["role"], "assistant");
    EXPECT_EQ(stored[1]["content"], answer);
    EXPECT_EQ(stored[1]["attachments"], Json::array());
    EXPECT_EQ(storage::test::unordered(stored[1]["citations"]), storage::test::unordered(citations));
    // Ordered by message id, so the first row belongs to the user's message and the second to the
    // answer, in step with the stored list.
    const pqxx::result chunks =
        run("SELECT message_id, chunk_text FROM vector_memory WHERE conversation_id = $1 ORDER BY message_id",
            conversation);
    EXPECT_EQ(chunks[0][0].as<std::int64_t>(), stored[0]["id"].get<std::int64_t>());
    EXPECT_EQ(chunks[1][0].as<std::int64_t>(), stored[1]["id"].get<std::int64_t>());
    EXPECT_EQ(chunks[1][1].as<std::string>(), answer);

    // The third turn brings six messages: the summary is written and the placeholder title replaced.
    answer_with_reply(fakes::chat_reply("Short answer."));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(chat({{"message", "And more?"}, {"conversation_id", conversation}}).status, 200);
    }
    // Polled because the turns' streams can be finished before the summary row is there. Exactly
    // one row is wanted, so a summary written twice would fail.
    ASSERT_TRUE(eventually([&] {
        return count("SELECT COUNT(*) FROM conversation_summaries WHERE conversation_id = $1", conversation) == 1;
    })) << log();
    EXPECT_EQ(run("SELECT summary FROM conversation_summaries WHERE conversation_id = $1", conversation)[0][0]
                  .as<std::string>(),
              kSummary);
    ASSERT_TRUE(eventually([&] {
        return run("SELECT title FROM conversations WHERE id = $1", conversation)[0][0].as<std::string>() == kTitle;
    })) << log();
    // Two messages for each of the three turns. The five chat requests counted next are the three
    // turns plus one summary and one title update.
    EXPECT_EQ(stored_messages(conversation).size(), 6u);
    // The summary and title updates went to the chat path with mode "fast".
    EXPECT_EQ(requests_to("/api/local/chat").size(), 5u);
}

// The same question is sent twice, once as a plain local client and once with a turn origin
// header. The first turn proves that the question does trigger the inbox read, without which the
// absence of mail in the second would show nothing.
TEST_F(EmbrixChat, RecentMailJoinsTurnsThatSpeakForTheUserOnly) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    cloud_.on("GET", "/api/local/gmail/inbox",
              fakes::json_reply(
                  200, R"({"messages": [{"id": "m1", "from": "Ann", "subject": "Rent", "snippet": "Due Friday"}]})"));
    answer_with_reply(fakes::chat_reply("You have one new mail."));
    // Serialized once so that both requests have the same body and differ only in the header.
    const std::string body =
        dumps_compact(Json{{"message", "Anything new in my email?"}, {"conversation_id", conversation}});

    // A local client: the inbox is read and its block joins the user's message.
    ASSERT_EQ(chat(parse_json(body)).status, 200);
    ASSERT_EQ(requests_to("/api/local/gmail/inbox?max_results=10").size(), 1u) << log();
    const Json sent = parse_json(turn_calls().back().body);
    EXPECT_NE(sent["messages"].back()["content"].get<std::string>().find("Rent"), std::string::npos) << sent;

    // A request claiming a bridge's origin without this process's secret is a restricted turn: no
    // inbox is read for it.
    const StreamReply restricted =
        post_stream(port_, "/api/chat/stream", body, nullptr, 0, "X-Irvo-Turn-Origin: owner_channel\r\n");
    ASSERT_EQ(restricted.status, 200) << restricted.body;
    // Recorded requests add up, so a count that is still one means the restricted turn added no
    // inbox read.
    EXPECT_EQ(requests_to("/api/local/gmail/inbox?max_results=10").size(), 1u);
    // The last recorded call has to be the restricted turn's own. Had that turn not reached the
    // cloud, this would look at the earlier call, find the mail in it and fail.
    EXPECT_EQ(parse_json(turn_calls().back().body)["messages"].back()["content"].get<std::string>().find("Rent"),
              std::string::npos);
}

// Each case sets one cloud reply and the text the user should see for it. The text comes from
// "detail" or "error" where the JSON body has one, and otherwise from the body itself.
TEST_F(EmbrixChat, RefusedAndAnswerlessCloudCallsEndTheAnswerWithTheirTextAndStoreNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    // The body is HTML although the helper is the JSON one, so the content type is set afterwards.
    // The status stays 200, which makes this a success without a usable answer.
    fakes::FakeReply html = fakes::json_reply(200, "<html>oops</html>");
    html.content_type = "text/html";
    fakes::FakeReply gateway = fakes::json_reply(502, "bad gateway");
    gateway.content_type = "text/plain";
    // An error page or a long detail shows only its start, on one line.
    fakes::FakeReply page = fakes::json_reply(502, "<html>\n  <body>\n" + std::string(20000, 'x') + "\n</body></html>");
    page.content_type = "text/html";
    // The accented letter is the 300th character and must survive the cut whole, followed by the
    // ellipsis. In the page case the limit applies after blanks are collapsed: "<html> <body> "
    // gives 14 characters and 286 more fill the 300. The detail of exactly 300 characters gets no
    // ellipsis, which fixes the border from the other side.
    const std::string long_detail = std::string(299, 'd') + "\u00e9" + std::string(5000, 'e');
    const std::vector<std::pair<fakes::FakeReply, std::string>> cases = {
        {page, "Cloud chat error (502): <html> <body> " + std::string(286, 'x') + "\u2026"},
        {fakes::json_reply(500, dumps_compact(Json{{"detail", long_detail}})),
         "Cloud chat error (500): " + std::string(299, 'd') + "\u00e9\u2026"},
        {fakes::json_reply(500, dumps_compact(Json{{"detail", std::string(300, 'd')}})),
         "Cloud chat error (500): " + std::string(300, 'd')},
        {fakes::json_reply(500, R"({"detail":"busy"})"), "Cloud chat error (500): busy"},
        {fakes::json_reply(429, R"({"error":"slow down"})"), "Cloud chat error (429): slow down"},
        {gateway, "Cloud chat error (502): bad gateway"},
        // A success status without an answer is a failed call too.
        {html, "Cloud chat error (200): <html>oops</html>"},
        {fakes::chat_reply(""), R"(Cloud chat error (200): {"reply":""})"},
        {fakes::json_reply(200, R"({"citations":[1]})"), R"(Cloud chat error (200): {"citations":[1]})"},
    };
    // All cases run in one conversation, so a failed turn must also leave it usable for the next
    // one.
    for (const auto& [cloud_reply, text] : cases) {
        answer_with_reply(cloud_reply);
        const StreamReply reply = chat({{"message", "Tell me about tides"}, {"conversation_id", conversation}});
        // The error text arrives as a single delta, even where it is longer than the 120
        // characters an answer's delta holds, and there is no blank status before it. The closing
        // event repeats the text under "error", so a client can tell the failure from an answer
        // with the same words.
        EXPECT_EQ(reply.chunks, event_chunks({{"status", R"({"text": "Thinking\u2026"})"},
                                              {"message", dumps_ascii(Json{{"delta", text}})},
                                              // The end marks the turn as failed.
                                              {"message", dumps_ascii(Json{{"done", true}, {"error", text}})}}))
            << text;
    }
    // Only the user messages are stored.
    const Json stored = stored_messages(conversation);
    // One user row per case; a stored error text would make the count larger.
    EXPECT_EQ(stored.size(), cases.size());
    for (const Json& row : stored) EXPECT_EQ(row["role"], "user");

    // A success whose JSON is no object ends in the error block.
    answer_with_reply(fakes::json_reply(200, R"(["a"])"));
    const StreamReply listed = chat({{"message", "Tell me about tides"}, {"conversation_id", conversation}});
    // Two chunks for each of the two status events and one for the error block, which has no event
    // line of its own.
    ASSERT_EQ(listed.chunks.size(), 5u);
    EXPECT_EQ(listed.chunks[3], R"(data: {"text": ""})"
                                "\n\n");
    EXPECT_TRUE(listed.chunks[4].starts_with(R"(data: {"error": "the cloud's answer is not a JSON object)"))
        << listed.chunks[4];
}

// The conversation created at first is used again after the program has been restarted with a
// different cloud address, since it lives in the database and not in the process.
TEST_F(EmbrixChat, MissingKeyUnreachableCloudAndTheCodeRoadEndInTheErrorBlock) {
    ASSERT_NO_FATAL_FAILURE(start("general", ""));
    const std::int64_t conversation = new_conversation();
    StreamReply reply = chat({{"message", "Hello"}, {"conversation_id", conversation}});
    // The only chunk is the error block: the key is checked before the working status is sent. The
    // 400 is part of the text inside the stream.
    EXPECT_EQ(reply.chunks,
              std::vector<std::string>{"data: {\"error\": \"400: Cloud API key is not configured.\"}\n\n"});
    EXPECT_TRUE(turn_calls().empty());
    EXPECT_EQ(stored_messages(conversation).size(), 1u);  // the user's message stays
    EXPECT_NE(log().find("ERROR in event_stream (cloud chat): HttpError(status_code=400, detail='Cloud API key is not "
                         "configured.')"),
              std::string::npos)
        << log();

    // A video turn needs the key too.
    reply = chat({{"message", "Make me a clip"}, {"conversation_id", conversation}, {"mode", " Video "}});
    EXPECT_EQ(reply.chunks,
              std::vector<std::string>{"data: {\"error\": \"400: Cloud API key is not configured.\"}\n\n"});
    EXPECT_TRUE(requests_to("/api/local/kling/generate").empty());

    // The cloud cannot be reached: the working status, then the error block naming the address.
    program_.reset();
    const std::string closed = irvo::test::unserved_base_url();
    ASSERT_NO_FATAL_FAILURE(start("general", "sk-test", {{"IRVO_CLOUD_BASE_URL", closed}}));
    reply = chat({{"message", "Hello"}, {"conversation_id", conversation}});
    ASSERT_EQ(reply.chunks.size(), 3u) << reply.body;
    EXPECT_EQ(reply.chunks[1], R"(data: {"text": "Thinking\u2026"})"
                               "\n\n");
    // The address appears twice because the turn's own message is followed by the text of the
    // failed POST. Only the start is compared, as more may follow the refusal.
    EXPECT_TRUE(reply.chunks[2].starts_with("data: {\"error\": \"Failed to reach Irvo cloud at " + closed +
                                            "/api/local/chat: POST " + closed + "/api/local/chat: connection refused"))
        << reply.chunks[2];
    // The key was in use for this request and must not leak into a message that the client sees.
    EXPECT_EQ(reply.chunks[2].find("sk-test"), std::string::npos);

    program_.reset();
    ASSERT_NO_FATAL_FAILURE(start("code"));
    reply = chat({{"message", "Hello"}, {"conversation_id", new_conversation()}});
    // Here the end is a "done" event with an empty object, unlike the general turn, which ends
    // with a message holding "done": true.
    EXPECT_EQ(reply.chunks,
              event_chunks({{"status", R"({"text": "Thinking\u2026"})"},
                            {"message", R"({"delta": "Select a workspace, then open a Workspace Chat.\n"})"},
                            {"done", "{}"}}));
}

TEST_F(EmbrixChat, AVideoModeTurnTakesTheVideoRoadAndStoresOnlyItsOwnReply) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The three replies form a chain: the task id returned here is part of the path of the status
    // request, and the completed status gives the address from which the download is made.
    cloud_.on("POST", "/api/local/kling/generate", fakes::json_reply(200, R"({"task_id": "job-1"})"));
    cloud_.on("GET", "/api/local/kling/status/job-1",
              fakes::json_reply(
                  200, R"({"status": "completed", "progress": 100, "video_url": "https://cdn.example/v.mp4"})"));
    cloud_.on("GET", "/api/local/kling/download", fakes::json_reply(200, "the video bytes", "video/mp4"));
    const std::int64_t conversation = new_conversation();

    const StreamReply reply =
        chat({{"message", "Make me a clip"}, {"conversation_id", conversation}, {"mode", " Video "}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.complete);
    std::vector<std::string> names;
    std::vector<Json> data;
    // Event line and data line come as separate chunks, so an even count is needed before the loop
    // can read them in pairs. An error block, having no event line, would stop the test here or at
    // the prefix check.
    ASSERT_EQ(reply.chunks.size() % 2, 0u) << reply.body;
    for (std::size_t i = 0; i < reply.chunks.size(); i += 2) {
        ASSERT_TRUE(reply.chunks[i].starts_with("event: ")) << reply.body;
        // Drops "event: " (7 characters) and the line break: "event: status\n" has 14 characters,
        // and 14 - 8 leaves the 6 of "status". The 6 cut from the data chunk are "data: "; the
        // line breaks after the JSON are blanks to the parser.
        names.push_back(reply.chunks[i].substr(7, reply.chunks[i].size() - 8));
        data.push_back(parse_json(reply.chunks[i + 1].substr(6)));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"status", "status", "message", "file", "done"})) << reply.body;
    // Checked before the entries are picked by position: 0 is the first status, 3 the file event
    // and 4 the end.
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[0], (Json{{"text", "\U0001F3AC Starting video generation..."}}));
    const Json reference = data[3]["files"][0];
    const std::string path = reference["path"].get<std::string>();
    ASSERT_TRUE(path.starts_with("/pictures/videos/irvo_video_")) << reference;
    EXPECT_EQ(data[4], Json::object());

    // The video is served, the reply that points to it stored, and nothing of the general turn
    // ran: no chat call, no summary or title update.
    EXPECT_EQ(http_test::call(port_, "GET", path).body, "the video bytes");
    EXPECT_EQ(requests_to("/api/local/kling/generate").at(0).header("Authorization"), "Bearer sk-test");
    EXPECT_TRUE(requests_to("/api/local/chat").empty());
    const Json stored = stored_messages(conversation);
    ASSERT_EQ(stored.size(), 2u) << stored;
    EXPECT_EQ(stored[0]["role"], "user");
    EXPECT_EQ(stored[1]["role"], "assistant");
    EXPECT_TRUE(stored[1]["content"].get<std::string>().starts_with("\u2705 Video generated!")) << stored[1];
    ASSERT_EQ(stored[1]["attachments"].size(), 1u) << stored[1];
    // Only these three keys are compared, so the reference sent in the stream may hold more than
    // the stored attachment.
    for (const char* key : {"filename", "path", "type"})
        EXPECT_EQ(stored[1]["attachments"][0][key], reference[key]) << key;
}

// The table runs from malformed fields to conversations that cannot be used. The first kind gives
// 400 and the second 404, and a single check at the end shows that no case stored a message or
// reached the cloud.
TEST_F(EmbrixChat, BadRequestsAreRefusedBeforeAnythingIsStored) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::int64_t deleted = new_conversation();
    ASSERT_EQ(http_test::call(port_, "DELETE", "/api/conversations/" + std::to_string(deleted), "").status, 204);
    // Inserted straight into the table under a different user id, since the program creates
    // conversations for its own user.
    const std::int64_t others = run("INSERT INTO conversations (user_id, title) VALUES ($1, 'theirs') RETURNING id",
                                    user_id_.value() + 1000)[0][0]
                                    .as<std::int64_t>();
    const std::string project_first =
        "Select a Project Chat first (click \u2018+ New Project Chat\u2019 or pick one under the project).";
    // Order of checks matters: an empty message is reported even when the conversation id is
    // missing too. Null, an empty string, zero and false count as no conversation and get the
    // hint, whereas true and the text "0" count as wrong values. 2147483648 is one more than a
    // signed 32-bit integer can hold and must end as "not found", not as a database error.
    const std::vector<std::tuple<Json, int, std::string>> cases = {
        {{{"message", "   "}, {"conversation_id", conversation}}, 400, "message is required"},
        {{{"message", ""}}, 400, "message is required"},
        {{{"message", "hi"}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", nullptr}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", ""}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", 0}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", 0.0}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", false}}, 400, project_first},
        {{{"message", "hi"}, {"conversation_id", 0.5}},
         400,
         "conversation_id must be a positive whole number, not 0.5"},
        {{{"message", "hi"}, {"conversation_id", -3}}, 400, "conversation_id must be a positive whole number, not -3"},
        {{{"message", "hi"}, {"conversation_id", "abc"}},
         400,
         "conversation_id must be a positive whole number, not 'abc'"},
        {{{"message", "hi"}, {"conversation_id", "0"}},
         400,
         "conversation_id must be a positive whole number, not '0'"},
        {{{"message", "hi"}, {"conversation_id", true}},
         400,
         "conversation_id must be a positive whole number, not True"},
        {{{"message", 5}, {"conversation_id", conversation}}, 400, "message must be a string"},
        {{{"message", "hi"}, {"conversation_id", conversation}, {"pack_id", 3}}, 400, "pack_id must be a string"},
        {{{"message", "hi"}, {"conversation_id", conversation}, {"attachments", Json::array({"x"})}},
         400,
         "each attachment must be an object with name and data_url"},
        {{{"message", "hi"}, {"conversation_id", conversation}, {"skill_category", 3}},
         400,
         "skill_category must be a string"},
        // A conversation that is gone, another user's, or an id beyond the column's range.
        {{{"message", "hi"}, {"conversation_id", deleted}}, 404, "Conversation not found"},
        {{{"message", "hi"}, {"conversation_id", std::to_string(deleted)}}, 404, "Conversation not found"},
        {{{"message", "hi"}, {"conversation_id", others}}, 404, "Conversation not found"},
        {{{"message", "hi"}, {"conversation_id", 2147483648LL}}, 404, "Conversation not found"},
        {{{"message", "hi"}, {"conversation_id", "9223372036854775807"}}, 404, "Conversation not found"},
        {{{"message", "hi"},
          {"conversation_id", deleted},
          {"attachments", Json::array({Json{{"name", "a.txt"}, {"data_url", "data:text/plain;base64,aGk="}}})}},
         404,
         "Conversation not found"},
    };
    for (const auto& [body, status, detail] : cases) {
        const StreamReply reply = chat(body);
        EXPECT_EQ(reply.status, status) << body.dump();
        EXPECT_EQ(reply.json(), Json({{"detail", detail}})) << body.dump();
    }
    // Counts the whole table, so a message stored under any conversation would show.
    EXPECT_EQ(run("SELECT COUNT(*) FROM messages")[0][0].as<int>(), 0);
    EXPECT_TRUE(turn_calls().empty());

    // A body over the limit is refused with 413 before it is read.
    const http_test::Reply large = http_test::raw(
        port_, "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(100 * 1024 * 1024 + 1) +
                   "\r\n\r\n{");
    // The header announces 104857601 bytes, one more than 100 MiB, but a single brace is sent. A
    // server that waited for the body would not answer here.
    EXPECT_EQ(large.status, 413);

    // A client that asks to close the connection has it closed after the stream, whatever the
    // stream's own Connection header says.
    const std::string body = dumps_compact(Json{{"message", "hi"}, {"conversation_id", conversation}});
    const http_test::Reply closing =
        http_test::raw(port_, "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                  "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(closing.status, 200);
    EXPECT_EQ(closing.header("connection"), "Close");
    // The body is seen with its chunked framing: after the last event come the line end of its
    // chunk and the zero-length chunk that closes the stream. Their presence shows that the
    // connection was not cut before the end.
    EXPECT_TRUE(closing.body.ends_with("data: {\"done\": true}\n\n\r\n0\r\n\r\n")) << closing.body;

    // A conversation id as text, with blanks around it, is the conversation.
    EXPECT_EQ(chat({{"message", "hi"}, {"conversation_id", " " + std::to_string(conversation) + " "}}).status, 200);
    // Two turns were accepted, each with a question and an answer. There is no polling, so the
    // answer has to be stored by the time the stream ends.
    EXPECT_EQ(stored_messages(conversation).size(), 4u);
}

// The client's callback returns false to stop reading, which leaves reply.complete false. Storing
// is then polled for, because the turn goes on without a client to signal its end.
TEST_F(EmbrixChat, AClientThatLeavesAtAnyPointOfTheTurnKeepsItsAnswerStored) {
    ASSERT_NO_FATAL_FAILURE(start());

    // Leaving while the cloud thinks: the cloud's answer is still taken and stored.
    const std::int64_t waiting = new_conversation();
    fakes::FakeReply slow = fakes::chat_reply("late answer");
    // Long enough for the client to be gone before the cloud replies, so the answer arrives with
    // nobody listening.
    slow.delay = 1500ms;
    answer_with_reply(slow);
    StreamReply reply = chat({{"message", "Hello"}, {"conversation_id", waiting}},
                             [](const std::string& chunk) { return chunk.find("Thinking") == std::string::npos; });
    EXPECT_FALSE(reply.complete);
    ASSERT_TRUE(eventually([&] { return stored_messages(waiting).size() == 2; }, 30s)) << log();
    EXPECT_EQ(stored_messages(waiting)[1]["content"], "late answer");
    // A stored answer alone would not exclude a request that was dropped and sent again; the
    // recorded flag does.
    for (const fakes::RecordedRequest& call : turn_calls()) {
        EXPECT_FALSE(call.abandoned) << "the cloud request was given up";
    }

    // Leaving in the middle of a long answer (the client reads little): the turn goes on to its end.
    const std::int64_t reading = new_conversation();
    // 6291456 characters at 120 per delta make more than 52000 deltas, so most of the answer is
    // still unsent when the client leaves at the third.
    const std::string long_answer(6 * 1024 * 1024, 'w');
    answer_with_reply(fakes::chat_reply(long_answer));
    int deltas = 0;
    // The counter goes up only for chunks that hold a delta, because && skips it for the others.
    // The callback returns false on the third one.
    reply = chat(
        {{"message", "Hello"}, {"conversation_id", reading}},
        [&](const std::string& chunk) { return !(chunk.starts_with("data: {\"delta\"") && ++deltas == 3); }, 4096);
    EXPECT_FALSE(reply.complete);
    ASSERT_TRUE(eventually([&] { return stored_messages(reading).size() == 2; }, 60s)) << log();
    EXPECT_EQ(stored_messages(reading)[1]["content"], long_answer);

    // Closing right at the end of the answer loses nothing either.
    const std::int64_t closing = new_conversation();
    answer_with_reply(fakes::chat_reply("A complete answer."));
    // Stops on the chunk with the end mark: the client has seen the entire answer but closes
    // before the stream is finished.
    reply = chat({{"message", "Hello"}, {"conversation_id", closing}},
                 [](const std::string& chunk) { return chunk.find("\"done\": true") == std::string::npos; });
    EXPECT_FALSE(reply.complete);
    ASSERT_TRUE(eventually([&] { return stored_messages(closing).size() == 2; })) << log();
    EXPECT_EQ(stored_messages(closing)[1]["content"], "A complete answer.");

    // The server goes on serving.
    answer_with_reply(fakes::chat_reply("Still here."));
    // Reuses the last conversation, so neither the server nor that conversation may be left
    // blocked by the early close.
    EXPECT_TRUE(chat({{"message", "Hello"}, {"conversation_id", closing}}).complete);
}

}  // namespace
}  // namespace irvo::chat::test
