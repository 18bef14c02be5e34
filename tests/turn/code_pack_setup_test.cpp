/*
 * Pins how a code pack turn is prepared before the model is asked. The fixture tests lay files and
 * memory rows down first, fill a TurnContext, and run set_up_code_pack inside on_turn, which hands
 * back the chunks sent to the client and the lines printed. They then compare the CodePackTurn it
 * filled, above all the system message and the history behind it. Prompt parts and log lines are
 * compared word for word, so a change of wording there has to be made here too. The last tests
 * call code_pack_user_turn and current_time_part directly, without a turn.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/uncalled/uncalled.h"
#include "tarvel/turn/code_pack_prompt.h"
#include "tarvel/turn/code_pack_texts.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/base64/base64.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/local_zone.h"
#include "tests/turn/code_pack_fixture.h"

namespace irvo::turn::test {
namespace {

using irvo::test::write_file;

const std::string kThinking = R"({"text": "Thinking\u2026"})";

std::string workspace_id_part(std::int64_t id) {
    return "WORKSPACE_ID: " + std::to_string(id) + "\nAlways use workspace_id=" + std::to_string(id) +
           " in all tool calls.";
}

// The server's zone is UTC while the object lives.
class UtcZone : public irvo::test::LocalZone {
public:
    // Held as a local in the clock tests, so that the expected hour does not depend on the zone of
    // the machine that runs them.
    UtcZone() : LocalZone("UTC") {}
};

TEST(CodePackTexts, FixedTextsKeepTheirLengths) {
    // The lengths are in code points, not bytes, so a dash or an arrow counts as one. An edit that
    // changes the length of one of these texts fails here until the number is updated with it.
    EXPECT_EQ(cp_length(kCodePackRules), 844u);
    EXPECT_EQ(cp_length(kCodePackWritingFiles), 305u);
    EXPECT_EQ(cp_length(kCodePackApprovalFlow), 449u);
    EXPECT_EQ(cp_length(kCodePackApprovalNote), 291u);
}

TEST_F(CodePackTest, AFirstTurnIndexesTheWorkspaceAndBuildsEveryPartOfThePrompt) {
    // The files must be there before the turn, because the setup itself indexes the workspace.
    // Their sizes return in the file list: "abc" gives 3 bytes, "print(1)" with its newline gives
    // 9.
    write_file(root() / "b.txt", "abc");
    write_file(root() / "a" / "x.py", "print(1)\n");
    const std::int64_t ws = add_workspace();
    run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb)", ws,
        std::string(
            R"({"snippet": "A tiny tool.", "workspace_summary": "Sum\u00e9", "workspace_history": "[10:00] made b"})"));
    memory::upsert_conversation_summary(ConversationId{conversation_}, "We talked about b.txt.", MessageId{0});
    // Loaded through the program's own function, so the expectation follows the persona text when
    // that is edited.
    const std::string persona = core::load_pack_persona_text("code");

    TurnContext ctx = context("yes");
    ctx.workspace_id = ws;
    // Both rows are blank once trimmed and so count as no history. The log then says "History
    // turns: 0", and the summary and history of the workspace are injected as on a first turn.
    ctx.history_rows =
        Json::array({Json{{"role", "user"}, {"content", "   "}}, Json{{"role", "assistant"}, {"content", ""}}});
    ctx.client_time_ms = 1797188742000;  // 2026-12-13 19:05:42 UTC
    ctx.client_tz = "Europe/Oslo";
    UtcZone utc;
    CodePackTurn code;
    std::vector<std::string> lines;
    const std::vector<std::string> chunks = on_turn(
        ctx, [&](TurnState& turn) { EXPECT_TRUE(set_up_code_pack(turn, code)); }, &lines);

    // A setup that goes on sends the status event alone; indexing, memory and the file list show
    // up in the printed lines only.
    EXPECT_EQ(chunks, event_chunks({{"status", kThinking}}));
    EXPECT_EQ(code.workspace_id, ws);
    EXPECT_EQ(code.model_name, "claude-opus-4-6");
    EXPECT_TRUE(code.is_short_message);
    std::vector<std::string> parts;
    // An empty persona must not become a part, or the expected text would begin with a stray blank
    // line from the join.
    if (!persona.empty()) parts.push_back(persona);
    // The order is part of what is tested, since the parts are joined into one string. The files
    // are listed by path, so a/x.py comes before b.txt although it was written later.
    parts.insert(
        parts.end(),
        {workspace_id_part(ws),
         "## CURRENT TIME\nUser's local time: Sunday, December 13, 2026 at 07:05 PM (Europe/Oslo)",
         "## THIS PROJECT\nA tiny tool.", "## PROJECT CONTEXT\nSum\u00e9",
         "## RECENT WORK IN THIS WORKSPACE\n[10:00] made b", "## CONVERSATION SUMMARY\nWe talked about b.txt.",
         "## WORKSPACE FILES\n  - a/x.py (9 bytes)\n  - b.txt (3 bytes)", std::string(kCodePackRules),
         std::string(kCodePackWritingFiles), std::string(kCodePackApprovalFlow), std::string(kCodePackApprovalNote)});
    EXPECT_EQ(code.messages, Json::array({Json{{"role", "system"}, {"content", join(parts, "\n\n")}},
                                          Json{{"role", "user"}, {"content", "yes"}}}));

    // The loop can only deduce its list when each element has the same type, hence the std::string
    // around the plain literals. It checks that a line was printed, not in which order.
    for (const std::string& line :
         {"[CODE PACK] Auto-indexing workspace " + std::to_string(ws), std::string("[CODE PACK] Using claude-opus-4-6"),
          "[CODE PACK PERSONA] loaded " + std::to_string(cp_length(persona)) + " chars",
          std::string("[CODE PACK MEMORY] summary=True, facts=DISABLED, vectors=DISABLED"),
          std::string("[CODE PACK DEBUG] History turns: 0"),
          std::string("[CODE PACK] Injected workspace_summary (4 chars) - first turn"),
          std::string("[CODE PACK] Injected workspace_history (14 chars) - first turn"),
          std::string("[CODE PACK] File list: 2 files"),
          std::string("[CODE PACK] Built messages: 2 total, history=0")}) {
        EXPECT_TRUE(has_line(lines, line)) << line;
    }
    // The line ends in a time that differs from run to run, so only its start is compared. Taking
    // element 0 also requires it to be the first line printed.
    EXPECT_TRUE(
        lines.at(0).starts_with("[CODE PACK] Entering Code Pack branch, workspace_id=" + std::to_string(ws) + " at "))
        << lines.at(0);
}

TEST_F(CodePackTest, ALaterTurnKeepsTheSnippetAndTheNewestTwelveMessages) {
    write_file(root() / "b.txt", "abc");
    const std::int64_t ws = add_workspace();
    // Indexing up front lets the turn find an index already made; the last check of this test is
    // that it starts none of its own.
    irvo::test::printed_lines([&] { workspaces::index_code_workspace(ws); });
    // Indexing may already have made this workspace's memory row. The jsonb || then adds the three
    // keys, with the new value winning, and keeps whatever else the row holds.
    run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb) ON CONFLICT "
        "(workspace_id) DO UPDATE SET memory_json = workspace_session_memory.memory_json || EXCLUDED.memory_json",
        ws, std::string(R"({"snippet": "A tiny tool.", "workspace_summary": "Sum", "workspace_history": "Hist"})"));

    Json history = Json::array();
    for (int i = 0; i < 40; ++i) {
        history.push_back(
            Json{{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", " m" + std::to_string(i) + " "}});
        // Neither of these two rows may use up a place among the twelve. If they were counted, the
        // twelve newest rows would begin at m30; dropped before the cut, they let it begin at m28.
        if (i == 35) {
            history.push_back(Json{{"role", "system"}, {"content", "not history"}});
            history.push_back(Json{{"role", "user"}, {"content", "  "}});
        }
    }
    TurnContext ctx = context("Please refactor the parser and then run the tests");
    ctx.workspace_id = ws;
    ctx.history_rows = history;
    CodePackTurn code;
    std::vector<std::string> lines;
    on_turn(
        ctx, [&](TurnState& turn) { EXPECT_TRUE(set_up_code_pack(turn, code)); }, &lines);

    // One system message, twelve of history and the new user message make fourteen.
    ASSERT_EQ(code.messages.size(), 14u);
    // The contents lose the spaces around them. As 28 is even, i and 28 + i have the same parity,
    // so the roles start again with "user".
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(code.messages[1 + i],
                  (Json{{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", "m" + std::to_string(28 + i)}}));
    }
    EXPECT_EQ(code.messages[13],
              (Json{{"role", "user"}, {"content", "Please refactor the parser and then run the tests"}}));
    const std::string system = code.messages[0]["content"];
    EXPECT_NE(system.find("\n\n## THIS PROJECT\nA tiny tool.\n\n## WORKSPACE FILES\n  - b.txt (3 bytes)\n\n## RULES"),
              std::string::npos)
        << system;
    // The memory row does hold a summary and a history, but they belong to the first turn. The
    // snippet, in contrast, is kept on later turns.
    for (const char* absent :
         {"## PROJECT CONTEXT", "## RECENT WORK", "## CURRENT TIME", "## CONVERSATION SUMMARY", "USER APPROVED"}) {
        EXPECT_EQ(system.find(absent), std::string::npos) << absent;
    }
    // With this longer message no approval note follows; after the "yes" of the first test it was
    // the last part.
    EXPECT_TRUE(system.ends_with(kCodePackApprovalFlow));
    EXPECT_FALSE(code.is_short_message);
    // The logged index counts from the oldest message kept, so turn 0 is m28 and not m0.
    EXPECT_TRUE(has_line(lines, "[CODE PACK DEBUG] Turn 0: user - m28..."));
    EXPECT_TRUE(has_line(lines, "[CODE PACK MEMORY] summary=False, facts=DISABLED, vectors=DISABLED"));
    EXPECT_FALSE(has_line(lines, "[CODE PACK] Auto-indexing workspace " + std::to_string(ws)));
}

TEST_F(CodePackTest, TheTurnsWorkspaceComesFromTheRequestOrTheProject) {
    const std::string hint = R"({"delta": "Select a workspace, then open a Workspace Chat.\n"})";
    // The cases fix when the project steps in: a null or a numeric 0 falls back to it, as {0, 7}
    // gives 7. A -3 or the text "0" counts as a choice, so it is refused even with project 7 at
    // hand. Fractions are cut (12.9 gives 12) and text is trimmed (" 5 " gives 5).
    const struct {
        Json requested;
        std::optional<std::int64_t> project;
        std::int64_t workspace;  // 0: the turn ends with the hint
    } cases[] = {
        {nullptr, std::nullopt, 0},
        {-3, std::nullopt, 0},
        {"0", 7, 0},
        {0, std::nullopt, 0},
        {-3, 7, 0},
        {nullptr, 7, 7},
        {"12", std::nullopt, 12},
        {12.9, std::nullopt, 12},
        {" 5 ", 7, 5},
        {0, 7, 7},
    };
    for (const auto& c : cases) {
        TurnContext ctx = context("Hello");
        ctx.workspace_id = c.requested;
        ctx.project_id = c.project;
        CodePackTurn code;
        bool going_on = false;
        std::vector<std::string> lines;
        const std::vector<std::string> chunks = on_turn(
            ctx, [&](TurnState& turn) { going_on = set_up_code_pack(turn, code); }, &lines);
        if (c.workspace == 0) {
            EXPECT_FALSE(going_on) << c.requested;
            // Without a workspace the setup answers the client itself, with the hint and the done
            // event, and returns false so that the caller goes no further.
            EXPECT_EQ(chunks, event_chunks({{"status", kThinking}, {"message", hint}, {"done", "{}"}})) << c.requested;
            continue;
        }
        // No such workspace: the index fails quietly and the prompt says the workspace is empty.
        EXPECT_TRUE(going_on) << c.requested;
        EXPECT_EQ(code.workspace_id, c.workspace);
        EXPECT_EQ(chunks, event_chunks({{"status", kThinking}}));
        EXPECT_TRUE(has_line(lines, "[CODE PACK] Auto-index failed: 404: Workspace not found")) << c.requested;
        EXPECT_NE(code.messages[0]["content"].get<std::string>().find(
                      "\n\n## WORKSPACE FILES\nEmpty workspace - no files yet. Start creating!\n\n"),
                  std::string::npos);
    }

    // Text that is no number is neither refused with the hint nor replaced by the project: the
    // exception leaves set_up_code_pack. The status event has gone out by then.
    TurnContext ctx = context("Hello");
    ctx.workspace_id = "abc";
    CodePackTurn code;
    const std::vector<std::string> chunks =
        on_turn(ctx, [&](TurnState& turn) { EXPECT_THROW(set_up_code_pack(turn, code), std::invalid_argument); });
    EXPECT_EQ(chunks, event_chunks({{"status", kThinking}}));
}

TEST(CodePackUserTurn, ImagesOfDataUrlsPrecedeTheText) {
    const std::string png = base64_encode(irvo::test::png_image());
    // The media type is the bytes' own, not the one the data URL claims.
    const Json image = {{"name", "a.jpg"}, {"data_url", "data:image/jpeg;base64," + png}};
    // A plain link is no data URL, so it yields no image part.
    const Json linked = {{"name", "b.png"}, {"data_url", "https://example.com/b.png"}};
    // The claim of image/png does not help here: the payload decodes, but its bytes are no
    // picture, so the attachment is dropped.
    const Json not_a_picture = {{"name", "c.png"}, {"data_url", "data:image/png;base64,QUJD"}};
    const Json text_part = {{"type", "text"}, {"text", "Look"}};
    std::vector<std::string> lines = irvo::test::printed_lines([&] {
        EXPECT_EQ(
            code_pack_user_turn("Look", Json::array({image, linked, not_a_picture})),
            (Json{{"role", "user"},
                  {"content",
                   Json::array({Json{{"type", "image"},
                                     {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", png}}}},
                                text_part})}}));
    });
    EXPECT_EQ(lines, std::vector<std::string>{"[CODE PACK] Added 1 image(s) to user message"});
    // Attachments that hold no image leave the message as text, and say nothing.
    lines = irvo::test::printed_lines([&] {
        EXPECT_EQ(code_pack_user_turn("Look", Json::array({linked})), (Json{{"role", "user"}, {"content", "Look"}}));
        EXPECT_EQ(code_pack_user_turn("Look", Json::array()), (Json{{"role", "user"}, {"content", "Look"}}));
        // This data URL has no comma and therefore no payload to decode.
        EXPECT_EQ(code_pack_user_turn("Look", Json::array({Json{{"data_url", "data:image/png;base64"}}})),
                  (Json{{"role", "user"}, {"content", "Look"}}));
        // An object where a list is expected counts as no attachments and does not throw.
        EXPECT_EQ(code_pack_user_turn("Look", Json::object()), (Json{{"role", "user"}, {"content", "Look"}}));
    });
    EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST(CodePackCurrentTime, OnlyAUsableClockGivesThePart) {
    UtcZone utc;
    // An empty zone name is replaced by "unknown timezone"; the time itself is still given.
    EXPECT_EQ(current_time_part(1797188742000, ""),
              "## CURRENT TIME\nUser's local time: Sunday, December 13, 2026 at 07:05 PM (unknown timezone)");
    // A fraction of a millisecond is accepted and does not alter the minute shown.
    EXPECT_EQ(current_time_part(1797188742000.5, "UTC"),
              "## CURRENT TIME\nUser's local time: Sunday, December 13, 2026 at 07:05 PM (UTC)");
    // Null, zero, digits sent as text and numbers far outside the calendar all give nothing, so
    // the prompt goes without the part and shows no made-up time.
    for (const Json& clock : {Json(nullptr), Json(0), Json("1797188742000"), Json(1e300), Json(-1e18)}) {
        EXPECT_EQ(current_time_part(clock, "UTC"), std::nullopt) << clock;
    }
}

}  // namespace
}  // namespace irvo::turn::test
