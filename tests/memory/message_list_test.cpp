/*
 * Pins down how stored history rows, a new question and optional context become the message list
 * for the model. The expected list starts with the system text, goes on with history oldest first
 * and ends with the question, which carries any context block in front of it in the same entry.
 * Small helpers build input rows and expected entries, and most tests compare whole lists, so a
 * stray key or a changed order fails as surely as a wrong text. The shortening of item lists is
 * also tested by itself, with limits small enough to trace by hand. The tests share only constants
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/code_points.h"
#include "tests/support/repeat.h"

namespace irvo::memory {
namespace {

using irvo::test::repeat;

// Compared in full with the first entry of the result, so a change to the system text, even of one
// blank, has to be made here too.
const std::string kSystem =
    "If project files or attachments are included as context, briefly state coverage (how many files were "
    "considered/included, and whether any were truncated). If you see a [Project Files Coverage] block, use it "
    "to report coverage accurately.";

Json msg(const std::string& role, const std::string& content) {
    return Json{{"role", role}, {"content", content}};
}

// A discarded value leaves its key out altogether, while a null value is stored as null, so the
// tests can tell a missing field from a null one.
Json row_of(const Json& role, const Json& content) {
    Json r = Json::object();
    // The expected entries have no id, so the comparisons also prove that it is not carried over
    // from the row.
    r["id"] = 1;
    if (!role.is_discarded()) r["role"] = role;
    if (!content.is_discarded()) r["content"] = content;
    return r;
}

Json row(const std::string& role, const std::string& content) {
    return row_of(Json(role), Json(content));
}

const Json kMissing = Json(Json::value_t::discarded);

// Going through a vector always gives an array. A braced list of Json values could be read as an
// object when its elements look like key and value pairs.
Json list(std::vector<Json> items) {
    return Json(std::move(items));
}

TEST(MessageList, WithoutHistoryOrContextTwoEntries) {
    EXPECT_EQ(build_messages_for_model(Json::array(), "  \n Hello there \t"),
              list({msg("system", kSystem), msg("user", "Hello there")}));
}

TEST(MessageList, NewestSixteenNonEmptyMessagesOldestFirst) {
    Json rows = Json::array();
    for (int i = 1; i <= 20; ++i) {
        rows.push_back(row(i % 2 ? "user" : "assistant", "m" + std::to_string(i)));
        // Blank rows anywhere count toward nothing.
        rows.push_back(row("assistant", i % 3 ? " \n " : ""));
    }
    // Null content, then no content key. As the last rows these are the first that a walk from the
    // newest meets, and they must not take up any of the sixteen places.
    rows.push_back(row_of(Json("user"), Json()));
    rows.push_back(row_of(Json("user"), kMissing));

    std::vector<Json> expected{msg("system", kSystem)};
    // Of twenty messages with text the newest sixteen stay, so m1 to m4 fall out and the list
    // starts at m5.
    for (int i = 5; i <= 20; ++i) {
        expected.push_back(msg(i % 2 ? "user" : "assistant", "m" + std::to_string(i)));
    }
    // The new question comes on top of the sixteen, which makes eighteen entries with the system
    // text.
    expected.push_back(msg("user", "next"));
    EXPECT_EQ(build_messages_for_model(rows, "next"), list(expected));
}

// Blanks around a role are dropped but case counts: " assistant " is recognised, "Assistant"
// becomes user. A stored system role is kept.
TEST(MessageList, RolesAreTrimmedAndUnknownOnesBecomeUser) {
    const Json rows = list({
        row("Assistant", "a"),
        row(" assistant ", "b"),
        row_of(kMissing, Json("c")),
        row_of(Json(), Json("d")),
        row("", "e"),
        row("system", " f "),
        row("tool", "g"),
        row("USER", "h"),
    });
    EXPECT_EQ(build_messages_for_model(rows, "q"),
              list({msg("system", kSystem), msg("user", "a"), msg("assistant", "b"), msg("user", "c"), msg("user", "d"),
                    msg("user", "e"), msg("system", "f"), msg("user", "g"), msg("user", "h"), msg("user", "q")}));
}

TEST(MessageList, BudgetEndsTheWalkAtTheFirstMessageThatDoesNotFit) {
    // With files: 9000 characters (of two-byte letters, so bytes would not fit).
    const Json with_files = list({
        row("user", "older"), row("user", "z"), row("user", repeat("\u00e9", 4000)),
        row("assistant", "  " + repeat("x", 5000) + "  "),  // trimmed content counts
    });
    // From the newest back, 5000 + 4000 fills the 9000 exactly, so "z" would make 9001 and ends
    // the walk. Counting the four outer blanks of the newest row would already have pushed out the
    // 4000 letters.
    EXPECT_EQ(build_messages_for_model(with_files, "q", {.context_has_files = true}),
              list({msg("system", kSystem), msg("user", repeat("\u00e9", 4000)), msg("assistant", repeat("x", 5000)),
                    msg("user", "q")}));
    // Without files the budget is 18000 and everything fits.
    EXPECT_EQ(build_messages_for_model(with_files, "q").size(), 6u);

    // "short" would fit by itself but is left out as well: the walk stops at a message that is too
    // long and does not skip over it.
    const Json too_long_newest = list({row("user", "short"), row("assistant", repeat("x", 18001))});
    EXPECT_EQ(build_messages_for_model(too_long_newest, "q"), list({msg("system", kSystem), msg("user", "q")}));

    // 1 + 17999 reaches 18000 and still fits; the "a" before them would be one too many.
    const Json exact = list({row("user", "a"), row("user", repeat("x", 17999)), row("user", "b")});
    EXPECT_EQ(build_messages_for_model(exact, "q"),
              list({msg("system", kSystem), msg("user", repeat("x", 17999)), msg("user", "b"), msg("user", "q")}));
}

TEST(MessageList, SummaryIsCutAt1800CharactersWithEllipsis) {
    // The limit applies after trimming and in characters: these are 3600 bytes and pass uncut.
    const std::string exact = repeat("\u00e9", 1800);
    EXPECT_EQ(build_messages_for_model(Json::array(), "q", {.conversation_summary = "\n " + exact + " \n"}),
              list({msg("system", kSystem), msg("user", "---\n[Conversation Summary]\n" + exact + "\n---\n\nq")}));

    // 1801 characters whose 1799th and earlier neighbours are blanks: the blanks go before "…".
    const std::string longer = repeat("x", 1796) + "   ab";
    // Guards the test's own input, which must be just one character over the limit.
    ASSERT_EQ(cp_length(longer), 1801u);
    // The cut keeps 1799 characters to leave room for the ellipsis. Those end in three blanks,
    // which go too, so the result is 1797 characters long.
    EXPECT_EQ(build_messages_for_model(Json::array(), "q", {.conversation_summary = longer}).back()["content"],
              "---\n[Conversation Summary]\n" + repeat("x", 1796) + "\u2026\n---\n\nq");

    // A summary that is given but blank still gets its heading, unlike blank facts or snippets,
    // which make no part.
    EXPECT_EQ(build_messages_for_model(Json::array(), "q", {.conversation_summary = " \n "}).back()["content"],
              "---\n[Conversation Summary]\n\n---\n\nq");
}

TEST(MessageList, FullContextBlockInOrder) {
    const Json rows = list({row("user", "earlier question"), row("assistant", "earlier answer")});
    const Json result = build_messages_for_model(
        rows, "  What is the plan for the launch?  ",
        {.conversation_summary = " We talked about a launch. ",
         .long_term_facts = {"Likes tea", "  likes   TEA ", "Works\tin\nBerlin", "", " "},
         .vector_snippets = {"(keyword match) launch date", "(vector match ~0.81) beta  users"},
         .context_has_files = false,
         .project_context = "\n[Project Files Coverage]\n3 files\n"});
    // The order of the parts is fixed and is not that of the option fields. The facts appear
    // because the question contains "plan"; the second spelling of the tea fact is dropped as
    // equal up to case and spacing.
    EXPECT_EQ(result, list({
                          msg("system", kSystem),
                          msg("user", "earlier question"),
                          msg("assistant", "earlier answer"),
                          msg("user",
                              "---\n"
                              "[Conversation Summary]\nWe talked about a launch.\n\n"
                              "[Project Context]\n[Project Files Coverage]\n3 files\n\n"
                              "[User Facts]\n- Likes tea\n- Works in Berlin\n\n"
                              "[Related Context]\n- (keyword match) launch date\n- (vector match ~0.81) beta users\n"
                              "---\n\n"
                              "What is the plan for the launch?"),
                      }));
}

TEST(MessageList, FactGateAndEmptyMaterial) {
    // The gate says no: facts are left out, snippets stay.
    EXPECT_EQ(build_messages_for_model(Json::array(), "hello",
                                       {.long_term_facts = {"Likes tea"}, .vector_snippets = {"snippet"}})
                  .back()["content"],
              "---\n[Related Context]\n- snippet\n---\n\nhello");
    // The gate sees the untrimmed message; "plan" lets the facts in.
    EXPECT_EQ(build_messages_for_model(Json::array(), " plan ", {.long_term_facts = {"Likes tea"}}).back()["content"],
              "---\n[User Facts]\n- Likes tea\n---\n\nplan");
    // Summary and snippets without facts.
    EXPECT_EQ(build_messages_for_model(Json::array(), "hi", {.conversation_summary = "S", .vector_snippets = {"v"}})
                  .back()["content"],
              "---\n[Conversation Summary]\nS\n\n[Related Context]\n- v\n---\n\nhi");
    // Facts that are all blank make no part and, alone, no block.
    EXPECT_EQ(build_messages_for_model(Json::array(), "plan", {.long_term_facts = {"", "  ", "\n\t"}}),
              list({msg("system", kSystem), msg("user", "plan")}));
    // Blank snippets likewise leave the question bare.
    EXPECT_EQ(build_messages_for_model(Json::array(), "plan", {.vector_snippets = {" "}}),
              list({msg("system", kSystem), msg("user", "plan")}));
}

TEST(MessageList, FactsAndSnippetsObeyTheirItemLimits) {
    std::vector<std::string> facts;
    std::vector<std::string> snippets;
    for (int i = 1; i <= 10; ++i) {
        facts.push_back("fact " + std::to_string(i));
        snippets.push_back("snippet " + std::to_string(i));
    }
    // Over the limit of 200 for one fact, so 199 characters and the ellipsis remain. Eight facts
    // and six snippets are kept out of ten each, and "budget" in the question opens the fact gate.
    facts[0] = repeat("f", 250);
    const std::string content =
        build_messages_for_model(Json::array(), "budget", {.long_term_facts = facts, .vector_snippets = snippets})
            .back()["content"];
    EXPECT_EQ(content, "---\n[User Facts]\n- " + repeat("f", 199) +
                           "\u2026\n- fact 2\n- fact 3\n- fact 4\n- fact 5\n- fact 6\n- fact 7\n- fact 8\n\n"
                           "[Related Context]\n- snippet 1\n- snippet 2\n- snippet 3\n- snippet 4\n- snippet 5\n"
                           "- snippet 6\n---\n\nbudget");
}

TEST(CompactItems, TotalLimitDropsTheRest) {
    // 40 + 40 = 80 fits in 100, but the third item would make 110. The last, with 5, would still
    // fit and is dropped all the same.
    const std::vector<std::string> items{repeat("a", 40), repeat("b", 40), repeat("c", 30), repeat("d", 5)};
    EXPECT_EQ(_compact_items(items, {.max_items = 5, .max_total_chars = 100, .max_item_chars = 60}),
              (std::vector<std::string>{repeat("a", 40), repeat("b", 40)}));
}

TEST(CompactItems, CutAndDuplicatesAfterTheCut) {
    const std::string base = repeat("s", 250);
    const std::vector<std::string> items{
        base + " tail one " + repeat("x", 40),
        "  " + repeat("S", 250) + "   TAIL\t one " + repeat("y", 40),  // equal to the first up to case once cut
        repeat("\u00e9", 258) + "   zz",                               // the blank before the cut is dropped
        "Likes tea",
        "likes \n TEA",
    };
    // The first two items differ only in their tails of x and y, past the cut at 259, so they
    // count as duplicates only because the comparison follows the cut. In the third, the blanks
    // shrink to one, which leaves 261 characters, still one too many.
    EXPECT_EQ(_compact_items(items, {.max_items = 6, .max_total_chars = 1600, .max_item_chars = 260}),
              (std::vector<std::string>{base + " tail one" + "\u2026", repeat("\u00e9", 258) + "\u2026", "Likes tea"}));
    EXPECT_EQ(_compact_items({}, {.max_items = 6, .max_total_chars = 1600, .max_item_chars = 260}),
              std::vector<std::string>{});
}

TEST(MessageList, SnippetOf300CharactersIsCutTo259PlusEllipsis) {
    EXPECT_EQ(
        build_messages_for_model(Json::array(), "q", {.vector_snippets = {repeat("\u4e00", 300)}}).back()["content"],
        "---\n[Related Context]\n- " + repeat("\u4e00", 259) + "\u2026\n---\n\nq");
}

// An entry that is no object, or a number as role or content, throws instead of being skipped. The
// history itself must be an array, and even an empty object is refused.
TEST(MessageList, MalformedHistoryIsTheCallersError) {
    EXPECT_THROW(build_messages_for_model(Json::object(), "q"), std::invalid_argument);
    EXPECT_THROW(build_messages_for_model(list({Json("text")}), "q"), std::invalid_argument);
    EXPECT_THROW(build_messages_for_model(list({row_of(Json("user"), Json(5))}), "q"), std::invalid_argument);
    EXPECT_THROW(build_messages_for_model(list({row_of(Json(7), Json("c"))}), "q"), std::invalid_argument);
    // Empty values of any kind count as absent.
    EXPECT_EQ(build_messages_for_model(list({row_of(Json(false), Json("c")), row_of(Json("user"), Json(0))}), "q"),
              list({msg("system", kSystem), msg("user", "c"), msg("user", "q")}));
}

// Covers history, question, summary and snippets, each with one bad byte that becomes one U+FFFD
// while the text around it stays. The blank after \xff also keeps the "b" from being read as part
// of the hex escape.
TEST(MessageList, MalformedUtf8IsRepaired) {
    EXPECT_EQ(
        build_messages_for_model(list({row("assistant", "a\xff b")}), "q\xfe",
                                 {.conversation_summary = "s\xc3", .vector_snippets = {"v\x80"}}),
        list({msg("system", kSystem), msg("assistant", "a\ufffd b"),
              msg("user", "---\n[Conversation Summary]\ns\ufffd\n\n[Related Context]\n- v\ufffd\n---\n\nq\ufffd")}));
}

}  // namespace
}  // namespace irvo::memory
