/*
 * Tests how a conversation gets its stored summary and automatic title. A typical test fills a
 * conversation with messages, queues chat replies in the fake cloud, runs one update while its
 * output is captured, and then compares the printed lines, the requests sent and the stored rows.
 * An update asks for the summary first and for a title second, so replies have to be queued in
 * that order. The last printed line tells how far the update came, which many tests use as their
 * main check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/text/code_points.h"
#include "tests/memory/chat_memory_fixture.h"
#include "tests/support/repeat.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/uncalled/uncalled.h"

namespace irvo::memory::test {
namespace {

using irvo::test::repeat;

// Compared character for character with the system text of the first request, so a change to the
// prompt has to be made here too.
const std::string kSummarySystem =
    "Summarize the conversation concisely. Preserve the user's intent, tone, and key decisions. Keep it factual "
    "and useful for continuing the work. Avoid adding new information.";
// Besides being compared with the second request, this text lets a scripted cloud tell a title
// request from a summary request.
const std::string kTitleSystem =
    "Generate a short 4-6 word title for this conversation based on the summary. Just the title, nothing else. "
    "No quotes.";

// Whether every one of `expected` was printed exactly once, in this order. Lines that other
// threads print in between do not matter.
testing::AssertionResult printed_in_order(const std::vector<std::string>& lines,
                                          const std::vector<std::string>& expected) {
    // The search for the next line starts behind the last one found, which enforces the order.
    // With "b, a" printed and "a, b" expected, "a" is found at the end and nothing is left for
    // "b".
    auto from = lines.begin();
    for (const std::string& line : expected) {
        const auto found = std::find(from, lines.end(), line);
        // The count runs over all lines and not just those from the current position, so a second
        // copy printed earlier is noticed too.
        if (found == lines.end() || std::count(lines.begin(), lines.end(), line) != 1) {
            testing::AssertionResult failure = testing::AssertionFailure();
            failure << "not printed once in its place: " << line << "\nprinted:";
            for (const std::string& printed : lines) {
                failure << "\n  " << printed;
            }
            return failure;
        }
        from = found + 1;
    }
    return testing::AssertionSuccess();
}

// The id is the same in all messages, as the transcript tests compare roles and texts and take the
// order from the array.
Json message(const std::string& role, const std::string& content) {
    return Json{{"id", 1}, {"role", role}, {"content", content}};
}

class SummaryTest : public ChatMemoryTest {
protected:
    std::vector<std::string> update(std::int64_t conversation_id) {
        return printed_lines([&] { maybe_update_conversation_summary(ConversationId{conversation_id}); });
    }

    // at() throws when no row matches, so a missing conversation fails the test instead of reading
    // past the end.
    static std::string title_of(std::int64_t conversation_id) {
        return column("SELECT title FROM conversations WHERE id = $1", conversation_id).at(0);
    }

    static std::string stored_last_id(std::int64_t conversation_id) {
        return column("SELECT last_message_id FROM conversation_summaries WHERE conversation_id = $1", conversation_id)
            .at(0);
    }
};

TEST_F(SummaryTest, SixMessagesMakeASummaryAndATitle) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 5);
    const std::string called = "[SUMMARY] Called for conversation_id=" + std::to_string(cid);
    // Five messages are one short of the minimum, and the update stops before it contacts the
    // cloud.
    EXPECT_EQ(update(cid), (std::vector<std::string>{called, "[SUMMARY] Found 5 messages, need 6",
                                                     "[SUMMARY] Skipping - not enough messages"}));
    EXPECT_TRUE(cloud_.requests().empty());

    const std::int64_t newest = add_message(cid, "assistant", "Sure, \u00e9t\u00e9 it is.");
    // Long enough to pass both cuts made from it: 100 characters for the printed preview and 500
    // for the title request.
    const std::string summary = "They planned a summer trip.\nDecided on Lisbon. " + repeat("\u00e9", 600);
    chat_replies({summary, "  \"Summer Trip Planning\"  "});
    // The preview spans two printed lines because the summary has a newline. 27 characters, the
    // newline and "Decided on Lisbon. " make 47, so 53 letters follow to reach 100.
    EXPECT_EQ(update(cid), (std::vector<std::string>{
                               called,
                               "[SUMMARY] Found 6 messages, need 6",
                               "[SUMMARY] Calling cloud for summary...",
                               "[SUMMARY] Generated: They planned a summer trip.",
                               "Decided on Lisbon. " + repeat("\u00e9", 53) + "...",
                               "[SUMMARY] Saved to DB",
                               "[AUTO TITLE] " + std::to_string(cid) + " -> Summer Trip Planning",
                           }));

    const std::vector<Json> requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(sent(requests[0]),
              (SentTexts{
                  kSummarySystem,
                  "USER: m1\nASSISTANT: m2\nUSER: m3\nASSISTANT: m4\nUSER: m5\nASSISTANT: Sure, \u00e9t\u00e9 it is.\n",
                  "fast"}));
    EXPECT_EQ(requests[0].at("pack_id"), "general");
    EXPECT_EQ(cloud_.requests()[0].header("Authorization"), "Bearer sk-test");
    // The title is made from the first 500 characters of the summary, not from the messages.
    EXPECT_EQ(sent(requests[1]), (SentTexts{kTitleSystem, cp_prefix(summary, 500), "fast"}));

    // The cuts apply to the preview and the title request alone; the summary is stored whole.
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), summary);
    EXPECT_EQ(stored_last_id(cid), std::to_string(newest));
    EXPECT_EQ(title_of(cid), "Summer Trip Planning");
}

TEST_F(SummaryTest, ANewSummaryNeedsTwelveNewMessageIds) {
    const std::int64_t cid = conversation("Kept title");
    const std::int64_t newest = add_messages(cid, 6);

    // The conversation has just six messages, yet the update reports 11 new ones: it takes the
    // difference between the newest id and the stored id, not a count of messages.
    upsert_conversation_summary(ConversationId{cid}, "old", MessageId{newest - 11});
    EXPECT_EQ(update(cid).back(), "[SUMMARY] Only 11 new messages, need 12 to re-summarize");
    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "old");

    // A distance of exactly 12 is enough, so the limit is inclusive.
    upsert_conversation_summary(ConversationId{cid}, "old", MessageId{newest - 12});
    chat_replies({"new"});
    const std::vector<std::string> lines = update(cid);
    EXPECT_EQ(lines.back(), "[SUMMARY] Saved to DB");
    EXPECT_EQ(chat_requests().size(), 1u);  // a kept title asks for nothing
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "new");
    EXPECT_EQ(stored_last_id(cid), std::to_string(newest));
    // The new summary replaces the old row instead of adding a second one.
    EXPECT_EQ(column("SELECT count(*) FROM conversation_summaries").at(0), "1");
}

TEST_F(SummaryTest, TranscriptTakesWholeNewestMessagesUpToTheBudget) {
    // Renderings of 2000 characters each: "USER: " + 1993 + "\n", "ASSISTANT: " + 1988 + "\n".
    const Json oldest_short = message("user", "x");
    // The three long messages use letters of two, three and one bytes, yet count as 2000
    // characters each. Together they fill the budget of 6000 exactly, so the short oldest message
    // stays out.
    const Json a = message("user", repeat("\u00e9", 1993));
    const Json b = message("assistant", repeat("\u4e00", 1988));
    const Json c = message("user", repeat("c", 1993));
    const std::string rendered = "USER: " + repeat("\u00e9", 1993) + "\nASSISTANT: " + repeat("\u4e00", 1988) +
                                 "\nUSER: " + repeat("c", 1993) + "\n";
    EXPECT_EQ(_conversation_transcript(Json::array({oldest_short, a, b, c}), 6000), rendered);

    // One character more in the oldest of the three: it and everything older stay out.
    const Json a_longer = message("user", repeat("\u00e9", 1994));
    // The message of 2001 characters no longer fits beside the other 4000. The oldest one, with 8
    // characters, would fit but is left out too, so the transcript never has a gap in the middle.
    EXPECT_EQ(_conversation_transcript(Json::array({oldest_short, a_longer, b, c}), 6000),
              "ASSISTANT: " + repeat("\u4e00", 1988) + "\nUSER: " + repeat("c", 1993) + "\n");

    // Roles in capital letters with the full mapping; the newest alone too long gives "".
    EXPECT_EQ(_conversation_transcript(Json::array({message("stra\u00dfe", "hi")}), 100), "STRASSE: hi\n");
    // The newest message renders to 6 + 94 + 1 = 101 characters. The older "x" would fit, but a
    // transcript without the newest message is not made.
    EXPECT_EQ(_conversation_transcript(Json::array({message("user", "x"), message("user", repeat("y", 94))}), 100), "");
    EXPECT_EQ(_conversation_transcript(Json::array(), 100), "");
}

TEST_F(SummaryTest, EmptyTranscriptKeepsTheStoredSummary) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 5);
    const std::int64_t newest = add_message(cid, "user", repeat("z", 5994));  // renders to 6001
    // 20 ids back is more than the 12 needed, so the update gets past that check and as far as
    // building the transcript.
    upsert_conversation_summary(ConversationId{cid}, "old summary", MessageId{newest - 20});

    EXPECT_EQ(update(cid).back(),
              "[SUMMARY] Skipping - newest message alone exceeds 6000 characters, stored summary kept");
    EXPECT_TRUE(cloud_.requests().empty());
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "old summary");
    EXPECT_EQ(stored_last_id(cid), std::to_string(newest - 20));

    // At exactly 6000 characters the message is summarised.
    const std::int64_t cid2 = conversation("Kept title");
    add_messages(cid2, 5);
    add_message(cid2, "user", repeat("z", 5993));
    chat_replies({"fits"});
    EXPECT_EQ(update(cid2).back(), "[SUMMARY] Saved to DB");
    // The newest message uses up the whole budget, so none of the five older ones is sent.
    EXPECT_EQ(sent(chat_requests().at(0)).user_text, "USER: " + repeat("z", 5993) + "\n");
}

TEST_F(SummaryTest, EmptySummaryReplyStoresNothing) {
    // Different ways to end up with no text: empty, blank, null, a missing field, a body that is
    // null itself, and a reply of which nothing remains once the "FINAL ANSWER:" marker is
    // stripped.
    const std::vector<std::string> bodies = {R"({"reply": ""})",
                                             R"({"reply": "  \n "})",
                                             R"({"reply": null})",
                                             R"({})",
                                             R"({"reply": "FINAL ANSWER:"})",
                                             "null"};
    for (const std::string& body : bodies) {
        const std::int64_t cid = conversation("New chat");
        add_messages(cid, 6);
        cloud_.clear_requests();
        cloud_.on_sequence("POST", "/api/local/chat", {reply(200, body)});
        const std::vector<std::string> lines = update(cid);
        // The update ends quietly after the call: no line reports a saved summary, and no title is
        // requested.
        EXPECT_EQ(lines.back(), "[SUMMARY] Calling cloud for summary...") << body;
        EXPECT_EQ(chat_requests().size(), 1u) << body;
        EXPECT_EQ(get_conversation_summary(ConversationId{cid}), std::nullopt) << body;
        EXPECT_EQ(title_of(cid), "New chat") << body;
    }
}

TEST_F(SummaryTest, OnlyPlaceholderTitlesAreReplaced) {
    // Replaced are "New chat" exactly, a title ending in three dots, and one of 38 characters. A
    // title of 37 stays, as do "New chat " with a trailing blank, the single ellipsis character,
    // an empty title and a null one.
    const struct {
        std::optional<std::string> title;
        bool replaced;
    } cases[] = {
        {"New chat", true},           {"Plan the trip to...", true}, {repeat("t", 38), true},
        {repeat("\u00e9", 38), true}, {repeat("t", 37), false},      {"Weekend trips!", false},
        {"New chat ", false},         {"Notes\u2026", false},        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::int64_t cid = conversation(c.title);
        add_messages(cid, 6);
        cloud_.clear_requests();
        // Replies queue up: script the title only where it is asked for.
        chat_replies(c.replaced ? std::vector<std::string>{"A summary.", "Generated Title"}
                                : std::vector<std::string>{"A summary."});
        update(cid);
        EXPECT_EQ(chat_requests().size(), c.replaced ? 2u : 1u) << c.title.value_or("<null>");
        // A null title is read back as "<null>", so an untouched null can be told from an empty
        // title.
        EXPECT_EQ(title_of(cid), c.replaced ? "Generated Title" : c.title.value_or("<null>"));
        EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "A summary.");
    }
}

TEST_F(SummaryTest, ATitleTheUserSetsWhileTheTitleIsMadeStays) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 6);
    // The user renames the conversation while the cloud is writing the automatic title.
    cloud_.on_request("POST", "/api/local/chat", [cid](const fakes::RecordedRequest& request) {
        // One handler serves both requests and tells them apart by the system text in the first
        // message.
        if (parse_json(request.body).at("messages").at(0).at("content") != kTitleSystem) {
            return fakes::chat_reply("A summary.");
        }
        storage::DbScope scope = storage::db();
        scope.exec("UPDATE conversations SET title = 'Taxes 2026' WHERE id = $1", cid);
        // Committed before the reply goes out, so the new name is already visible when the update
        // comes to store its own title.
        scope.commit();
        return fakes::chat_reply("Generated Title");
    });
    const std::vector<std::string> lines = update(cid);
    EXPECT_EQ(chat_requests().size(), 2u);
    EXPECT_EQ(title_of(cid), "Taxes 2026");
    // No "[AUTO TITLE]" line follows, because the generated title was not stored.
    EXPECT_EQ(lines.back(), "[SUMMARY] Saved to DB");
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "A summary.");
}

TEST_F(SummaryTest, TitleReplyIsCleanedAndCut) {
    // Outer blanks go first, then double quotes at both ends, then single ones, each step once. So
    // "'\"Inner Quotes\"'" keeps its inner double quotes, and blanks that were inside the quotes
    // stay. Curly quotes are left alone. The result is cut to 60 characters, and one of three
    // characters, like "Tea", is refused.
    const struct {
        std::string reply;
        std::optional<std::string> title;  // nullopt: the title stays "New chat"
    } cases[] = {
        {"\"Quoted Title\"", "Quoted Title"},
        {"'Single Quoted'", "Single Quoted"},
        {"\"\"'Both Marks'\"", "Both Marks"},
        {"'\"Inner Quotes\"'", "\"Inner Quotes\""},
        {"  \" spaced inside \"  ", " spaced inside "},
        {"Say \"hi\" now", "Say \"hi\" now"},
        {"\u201cCurly Title\u201d", "\u201cCurly Title\u201d"},
        {repeat("w", 70), repeat("w", 60)},
        {repeat("\u00e9", 70), repeat("\u00e9", 60)},
        {"\"abc\"", std::nullopt},
        {"Tea", std::nullopt},
        {"\"\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::int64_t cid = conversation("New chat");
        add_messages(cid, 6);
        chat_replies({"A summary.", c.reply});
        const std::vector<std::string> lines = update(cid);
        EXPECT_EQ(title_of(cid), c.title.value_or("New chat")) << c.reply;
        // A refused title prints nothing, so the line about the saved summary remains the last
        // one.
        EXPECT_EQ(lines.back(), c.title ? "[AUTO TITLE] " + std::to_string(cid) + " -> " + *c.title
                                        : std::string("[SUMMARY] Saved to DB"));
    }
}

TEST_F(SummaryTest, FailedTitleRequestKeepsTheSummary) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 6);
    // The summary is stored before the title is requested, so a failure of the second call cannot
    // undo it.
    cloud_.on_sequence("POST", "/api/local/chat",
                       {fakes::chat_reply("Fresh summary"), reply(500, R"({"detail": "title model down"})")});
    EXPECT_EQ(update(cid).back(), "[AUTO TITLE] Error: Cloud LLM error (500): title model down");
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "Fresh summary");
    EXPECT_EQ(title_of(cid), "New chat");

    // Here the request succeeds, but the title holds a NUL that the database refuses. The error is
    // reported under the title's tag and the summary stays.
    const std::int64_t nul_title = conversation("New chat");
    add_messages(nul_title, 6);
    cloud_.on_sequence("POST", "/api/local/chat",
                       {fakes::chat_reply("Fresh summary"), reply(200, R"({"reply": "Trip \u0000 plans"})")});
    EXPECT_EQ(update(nul_title).back(), "[AUTO TITLE] Error: A string literal cannot contain NUL (0x00) characters.");
    EXPECT_EQ(get_conversation_summary(ConversationId{nul_title}), "Fresh summary");
    EXPECT_EQ(title_of(nul_title), "New chat");
}

TEST_F(SummaryTest, FailedSummaryRequestKeepsTheFormerSummary) {
    const struct {
        std::string name;
        std::optional<fakes::FakeReply> answer;  // nullopt: no key stored
        std::string error_start;
    } cases[] = {
        {"error status", reply(500, R"({"detail": "down"})"),
         "[SUMMARY] Error: std::runtime_error: Cloud LLM error (500): down"},
        {"not JSON", reply(200, "<html>oops</html>", "text/html"), "[SUMMARY] Error: irvo::JsonParseError: "},
        {"JSON list", reply(200, R"(["a summary"])"), "[SUMMARY] Error: std::runtime_error: "},
        {"reply not text", reply(200, R"({"reply": {"text": "x"}})"), "[SUMMARY] Error: std::runtime_error: "},
        // The database cannot store NUL; the summary is refused whole rather than cut there.
        {"NUL in reply", reply(200, R"({"reply": "kept \u0000 cut"})"),
         "[SUMMARY] Error: std::invalid_argument: A string literal cannot contain NUL (0x00) characters."},
        {"no key", std::nullopt, "[SUMMARY] Error: std::runtime_error: "},
    };
    for (const auto& c : cases) {
        const std::int64_t cid = conversation("New chat");
        const std::int64_t newest = add_messages(cid, 6);
        // 30 ids back, so a new summary is due and the update really tries to make one.
        upsert_conversation_summary(ConversationId{cid}, "kept", MessageId{newest - 30});
        // Without a key the update fails before sending anything, which is why no request is
        // expected for that case.
        storage::upsert_local_settings(user_id_, c.answer ? std::optional<std::string>("sk-test") : std::nullopt);
        cloud_.clear_requests();
        if (c.answer) {
            cloud_.on_sequence("POST", "/api/local/chat", {*c.answer});
        }
        const std::vector<std::string> lines = update(cid);
        EXPECT_TRUE(lines.back().starts_with(c.error_start)) << c.name << ": " << lines.back();
        EXPECT_EQ(chat_requests().size(), c.answer ? 1u : 0u) << c.name;
        EXPECT_EQ(get_conversation_summary(ConversationId{cid}), "kept") << c.name;
        // The stored id must stay as well. Were it moved forward, the next update would find too
        // few new messages and not try again.
        EXPECT_EQ(stored_last_id(cid), std::to_string(newest - 30)) << c.name;
        EXPECT_EQ(title_of(cid), "New chat") << c.name;
    }

    // No cloud service listening.
    storage::upsert_local_settings(user_id_, std::string("sk-test"));
    point_settings_at(irvo::test::unserved_base_url());
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 6);
    EXPECT_TRUE(update(cid).back().starts_with("[SUMMARY] Error: irvo::HttpClientError: "));
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), std::nullopt);
}

TEST_F(SummaryTest, TenMegabyteRepliesAreStoredAndCut) {
    const std::int64_t cid = conversation("New chat");
    add_messages(cid, 6);
    // "summary " has 8 bytes, so the repeats make exactly 10 MiB. The "end" behind them shows
    // whether the stored text kept its tail.
    const std::string summary = repeat("summary ", 10 * 1024 * 1024 / 8) + "end";
    chat_replies({summary, repeat("Title ", 2 * 1024 * 1024)});
    // Ten times "Title " is 60 characters and ends in a blank. The cut comes after trimming, so
    // this blank is part of the stored title.
    const std::string title = cp_prefix(repeat("Title ", 10), 60);
    EXPECT_TRUE(printed_in_order(
        update(cid),
        {"[SUMMARY] Calling cloud for summary...", "[SUMMARY] Generated: " + cp_prefix(summary, 100) + "...",
         "[SUMMARY] Saved to DB", "[AUTO TITLE] " + std::to_string(cid) + " -> " + title}));
    EXPECT_EQ(get_conversation_summary(ConversationId{cid}), summary);
    const std::vector<Json> requests = chat_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(sent(requests[0]).user_text,
              "USER: m1\nASSISTANT: m2\nUSER: m3\nASSISTANT: m4\nUSER: m5\nASSISTANT: m6\n");
    EXPECT_EQ(sent(requests[1]).user_text, cp_prefix(summary, 500));
    EXPECT_EQ(title_of(cid), title);
}

TEST_F(SummaryTest, ReadAndStoreOneRowPerConversation) {
    EXPECT_EQ(get_conversation_summary(ConversationId{12345}), std::nullopt);
    // Conversations 7 and 8 have to exist first, as the end of the test shows that a summary for a
    // missing one is dropped.
    keep_conversation(7);
    keep_conversation(8);

    upsert_conversation_summary(ConversationId{7}, "first", MessageId{10});
    // The id is remembered to show that the second call updates the same row and does not delete
    // and insert.
    const std::string id = column("SELECT id FROM conversation_summaries WHERE conversation_id = 7").at(0);
    upsert_conversation_summary(ConversationId{7}, "second \u00e9", MessageId{30});
    EXPECT_EQ(get_conversation_summary(ConversationId{7}), "second \u00e9");
    EXPECT_EQ(column("SELECT id || ' ' || last_message_id FROM conversation_summaries"),
              (std::vector<std::string>{id + " 30"}));

    upsert_conversation_summary(ConversationId{8}, "", MessageId{1});
    // An empty stored summary reads the same as none, so callers do not have to handle an empty
    // text separately.
    EXPECT_EQ(get_conversation_summary(ConversationId{8}), std::nullopt);

    // A conversation that is gone gets no summary row.
    upsert_conversation_summary(ConversationId{9}, "nobody's", MessageId{1});
    EXPECT_EQ(column("SELECT count(*)::text FROM conversation_summaries WHERE conversation_id = 9"),
              std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace irvo::memory::test
