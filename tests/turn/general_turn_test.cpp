/*
 * Plays whole turns outside the code pack against a fake cloud and checks three sides of each: the
 * request bodies the cloud received, the event chunks the client got, and the rows left in the
 * messages table. A test sets the cloud's reply first, then plays a context, then reads back what
 * was sent or stored. Recorded requests pile up within a test, so clear_requests() is called
 * wherever sent().at(0) is to mean the newest turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "common/base64/base64.h"
#include "common/text/white_space.h"
#include "tests/turn/turn_fixture.h"
#include "tests/turn/leaving_client.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/printed_lines.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::turn::test {
namespace {

using irvo::test::has_line;

// Checks where system text ends up: merged and trimmed into one message at the front, with the
// skills in a system message of their own just before the last user message.
TEST_F(TurnTest, SystemTextAndSkillsAreMergedIntoThePreparedList) {
    write_skill("tone.md", "Be brief.");
    answer_with_reply(fakes::chat_reply("Short."));
    std::vector<std::string> lines;
    play(context("Q"), &lines);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["messages"],
              Json::array(
                  {Json{{"role", "system"}, {"content", "A\n\nA"}},
                   Json{{"role", "system"},
                        {"content",
                         "## ACTIVE SKILLS \u2014 FOLLOW THESE INSTRUCTIONS PRECISELY:\n\n## SKILL: tone\nBe brief."}},
                   Json{{"role", "user"}, {"content", "Q"}}}));
    // The four characters are the two letters and the two newlines between them; the skills
    // message is not part of this count.
    EXPECT_TRUE(has_line(lines, "[FINAL SYSTEM MSG] 4 chars"));
    EXPECT_FALSE(has_line(lines, "[PERSONA] FULL | 1 chars"));  // no persona line outside "general"

    // A list whose first message is no system message gets the system text put in front; a
    // user message that only names a mode adds nothing.
    cloud_.clear_requests();
    // Three messages go in and five come out: the "B" gathered from the later system message is
    // put in front, the three stay in order, and the skills go in before "Q". That places the
    // skills at index 3.
    TurnContext no_system = context("Q");
    no_system.messages_for_model =
        Json::array({Json{{"role", "user"}, {"content", "Heavy"}}, Json{{"role", "system"}, {"content", " B "}},
                     Json{{"role", "user"}, {"content", "Q"}}});
    play(no_system);
    const Json messages = sent().at(0)["messages"];
    ASSERT_EQ(messages.size(), 5u) << messages.dump();
    EXPECT_EQ(messages[0], Json({{"role", "system"}, {"content", "B"}}));
    // The 22 are bytes: 17 up to the dash, three for the dash in UTF-8, then a space and the F.
    // Another length could cut the dash in two.
    EXPECT_EQ(messages[3]["content"].get<std::string>().substr(0, 22), "## ACTIVE SKILLS \u2014 F");
}

TEST_F(TurnTest, CloudBodiesFollowTheImageSkillModelAndWebChoices) {
    answer_with_reply(fakes::chat_reply("Seen."));
    TurnContext image = context("What is this?");
    const std::string png_url = "data:image/png;base64," + base64_encode(irvo::test::png_image());
    // Only the first of these can become an image part. The PDF and the bare string check that
    // other attachments neither break the turn nor turn into parts.
    image.raw_attachments =
        Json::array({Json{{"name", "a.png"}, {"data_url", png_url}},
                     Json{{"name", "b.pdf"}, {"data_url", "data:application/pdf;base64,AAA="}}, "not a record"});
    // The skill asks for its own model, which makes the image turn a contest between the two; the
    // image wins, and the body names the image model.
    write_skill("m.md", "---\nmodel: llama-x\n---\nUse the model.");
    play(image);
    Json body = sent().at(0);
    EXPECT_EQ(body["provider"], "openai");
    EXPECT_EQ(body["model"], "gpt-5.2");
    // The attachments pass through untouched, including the entry that is no record.
    EXPECT_EQ(body["attachments"], image.raw_attachments);
    const Json& messages = body["messages"];
    EXPECT_TRUE(
        messages[0]["content"].get<std::string>().starts_with("You are Irvo, a helpful, human-sounding assistant.\n"));
    EXPECT_EQ(messages.back(),
              Json({{"role", "user"},
                    {"content", Json::array({Json{{"type", "text"}, {"text", "What is this?"}},
                                             Json{{"type", "image_url"}, {"image_url", {{"url", png_url}}}}})}}));

    // Without an image the skill's model goes to "groq".
    cloud_.clear_requests();
    // The skill file is still in place, so its model now decides.
    play(context("Hello there"));
    body = sent().at(0);
    EXPECT_EQ(body["provider"], "groq");
    EXPECT_EQ(body["model"], "llama-x");

    // An explicit web search sends only the messages, the mode and the pack.
    cloud_.clear_requests();
    // The skill is removed first, so that the web search turn is played without a model choice
    // from it.
    std::filesystem::remove(home_.path() / "Documents" / "Irvo" / "skills" / "m.md");
    TurnContext web = context("Search the web for today's tide times in Brest?");
    web.mode_tag = "heavy";
    web.raw_attachments = Json::array({Json{{"name", "x.txt"}, {"data_url", "data:text/plain;base64,AAA="}}});
    const std::vector<std::string> chunks = play(web);
    // Each event is two chunks, its name and its data, so index 1 is the data of the first event.
    EXPECT_EQ(chunks.at(1), "data: {\"text\": \"Searching the web\\u2026\"}\n\n");
    const std::vector<Json> searches = sent("/api/local/web_search");
    ASSERT_EQ(searches.size(), 1u);
    // Collected in the order of the body, so the comparison fixes both the set of keys and their
    // order. The turn's attachment is missing from them on purpose.
    std::vector<std::string> keys;
    for (const auto& item : searches[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "mode", "pack_id"}));
    EXPECT_EQ(searches[0]["mode"], "heavy");
    EXPECT_EQ(searches[0]["pack_id"], "legal");
    // With files in play the same message goes to the plain chat.
    web.scope = "FILE";
    play(web);
    // The requests were not cleared, so a count that stays at one shows that the second turn made
    // no search.
    EXPECT_EQ(sent("/api/local/web_search").size(), 1u);
}

// A photo of a few MB goes out in the body once as the message's image part and once among the
// attachments, nothing more, in the body's usual key order.
TEST_F(TurnTest, ALargeImageIsSentOnceAsAPartAndOnceAsAnAttachment) {
    answer_with_reply(fakes::chat_reply("A photo."));
    // The bytes start and end with JPEG's own markers, which lets them pass for a photo although
    // what lies between is only filler.
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    // The filler takes the top byte of an unsigned product that wraps around, so the bytes vary
    // but are the same on every run.
    for (unsigned i = 0; jpeg.size() < 5 * 1024 * 1024; ++i) jpeg += static_cast<char>((i * 2654435761u) >> 24);
    jpeg += "\xFF\xD9";
    const std::string data_url = "data:image/jpeg;base64," + base64_encode(jpeg);
    TurnContext image = context("What is in this photo?");
    image.raw_attachments = Json::array({Json{{"name", "IMG_0001.JPG"}, {"data_url", data_url}}});
    play(image);

    std::vector<std::string> bodies;
    // Reads the raw text of the requests instead of the parsed bodies from sent(), because copies
    // and size can only be counted in the text.
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        if (request.path == "/api/local/chat") bodies.push_back(request.body);
    }
    ASSERT_EQ(bodies.size(), 1u);
    const std::string& text = bodies[0];
    std::size_t copies = 0;
    for (std::size_t at = text.find(data_url); at != std::string::npos; at = text.find(data_url, at + 1)) ++copies;
    EXPECT_EQ(copies, 2u);
    // Base64 turns the 5 MiB into about 7 MB, so two copies come to roughly 14 MB, with 64 KiB
    // left for everything else. This also catches a third copy in a form the search above would
    // not find.
    EXPECT_LT(text.size(), 2 * data_url.size() + 64 * 1024);
    const Json body = parse_json(text);
    // Parsing the text and writing it again must give the same characters, so however the large
    // body is put together it has to match the ordinary serializer.
    EXPECT_EQ(text, dumps_ascii(body));
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "mode", "pack_id", "attachments", "provider", "model"}));
    EXPECT_EQ(body["messages"].back()["content"][1]["image_url"]["url"], data_url);
    EXPECT_EQ(body["attachments"], image.raw_attachments);
}

TEST_F(TurnTest, AnswersAreCleanedCutIntoPiecesAndStored) {
    const std::string marker = "FINAL ANSWER:";
    // Replies are trimmed and then cut every 120 code points: 121 letters give pieces of 120 and
    // 1. An emoji counts as one, so the wave with 119 letters fills a piece and the second wave
    // starts the next. A reply with nothing left gets the fallback sentence, and so does a scan
    // reply made of the marker alone.
    const std::vector<std::tuple<std::string, bool, std::vector<std::string>>> cases = {
        {std::string(120, 'x'), false, {std::string(120, 'x')}},
        {"  " + std::string(121, 'y') + "\n", false, {std::string(120, 'y'), "y"}},
        {"   ", false, {"Irvo could not generate a full answer. Please try narrowing or rephrasing your question."}},
        {marker, true, {"Irvo could not generate a full answer. Please try narrowing or rephrasing your question."}},
        {marker + " Tides come twice a day.", true, {"Tides come twice a day."}},
        {"\U0001F30A" + std::string(119, 'z') + "\U0001F30A",
         false,
         {"\U0001F30A" + std::string(119, 'z'), "\U0001F30A"}},
    };
    for (const auto& [reply, scan, pieces] : cases) {
        answer_with_reply(fakes::chat_reply(reply));
        TurnContext turn = context("Hello there");
        turn.scan_requested = scan;
        EXPECT_EQ(deltas(play(turn)), pieces) << reply;
        const Json stored = storage::list_messages(conversation_);
        std::string joined;
        for (const std::string& piece : pieces) joined += piece;
        // The stored text is the pieces put back together, so for an empty reply the fallback
        // sentence is what the conversation keeps.
        EXPECT_EQ(stored.back()["content"], trim(joined)) << reply;
    }
}

TEST_F(TurnTest, CitationsGoOutAsTheirListAndAreStoredWhole) {
    // The citations arrive as a record around the list. The client is sent the inner list, while
    // the column keeps the whole record.
    const Json record = {{"citations", Json::array({"a", "b"})}, {"engine", "x"}};
    answer_with(Json{{"reply", "Cited."}, {"citations", record}});
    std::vector<std::string> chunks = play(context("Hi"));
    // Ten chunks are five events; the citations event is the fourth, at indexes 6 and 7. The plain
    // reply further down has no such event and comes to eight.
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_EQ(chunks[6], "event: citations\n");
    EXPECT_EQ(chunks[7], "data: [\"a\", \"b\"]\n\n");
    const std::int64_t id = storage::list_messages(conversation_).back()["id"].get<std::int64_t>();
    // The keys come back in another order than they were written because jsonb sorts shorter keys
    // first, so "engine" precedes "citations".
    EXPECT_EQ(storage::test::run("SELECT citations::text FROM messages WHERE id = $1", id)[0][0].as<std::string>(),
              R"({"engine": "x", "citations": ["a", "b"]})");

    // Empty citations send no event and leave the column at its default.
    answer_with(Json{{"reply", "Plain."}, {"citations", Json::array()}});
    chunks = play(context("Hi"));
    EXPECT_EQ(chunks.size(), 8u);
    const std::int64_t plain = storage::list_messages(conversation_).back()["id"].get<std::int64_t>();
    EXPECT_EQ(storage::test::run("SELECT citations::text FROM messages WHERE id = $1", plain)[0][0].as<std::string>(),
              "[]");
}

TEST_F(TurnTest, TheAnswerIsStoredWhereverItsClientLeaves) {
    answer_with(Json{{"reply", "Cited answer."}, {"citations", Json::array({"a"})}});
    // The client leaves at three points: before any text, at the first piece of the answer, and
    // after the text when the citations go out.
    for (const std::string at : {"event: status\n", "data: {\"delta\"", "event: citations\n"}) {
        // Empties the conversation for each round, so that exactly one stored message can be
        // expected.
        storage::test::run("DELETE FROM messages WHERE conversation_id = $1", conversation_);
        LeavesAt out(at);
        TurnOutcome outcome;
        TurnContext turn = context("Hi");
        EXPECT_NO_THROW(irvo::test::printed_lines([&] { outcome = run_turn(turn, out); })) << at;
        // A client that leaves is not a failure of the turn, so the outcome must not report one.
        EXPECT_FALSE(outcome.failure) << at;
        EXPECT_EQ(out.after_leaving, 1) << at << ": the turn went on writing to a client that had gone";
        const Json stored = storage::list_messages(conversation_);
        ASSERT_EQ(stored.size(), 1u) << at;
        // The stored text is the full reply even when the client left at the status event and saw
        // none of it.
        EXPECT_EQ(stored[0]["content"], "Cited answer.") << at;
        EXPECT_EQ(storage::test::run("SELECT citations::text FROM messages WHERE id = $1",
                                     stored[0]["id"].get<std::int64_t>())[0][0]
                      .as<std::string>(),
                  R"(["a"])")
            << at;
    }
}

TEST_F(TurnTest, AnAnswerTheDatabaseRefusesIsLoggedAfterTheWholeAnswerWasSent) {
    // The length is given because a plain literal would end at the NUL. PostgreSQL text cannot
    // hold that character, which is what makes the store fail after a normal answer.
    answer_with_reply(fakes::chat_reply(std::string("nul \0 inside", 12)));
    std::vector<std::string> lines;
    const std::vector<std::string> chunks = play(context("Hi"), &lines);
    // The client still gets the closing event, and the outcome below shows no failure: a failed
    // store is reported in the log alone.
    EXPECT_EQ(chunks.back(), "data: {\"done\": true}\n\n");
    EXPECT_FALSE(outcome_.failure);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("ERROR: failed to store the assistant message: invalid_argument(");
    }));
    EXPECT_EQ(storage::list_messages(conversation_).size(), 0u);
}

// Covers the file list that a project chat of the general pack gets in its system message, and its
// absence when the project has no indexed files.
TEST_F(TurnTest, GeneralPackProjectChatsListTheirIndexedFiles) {
    use_pack("general");
    const std::int64_t project =
        storage::test::run("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, 'P', '/tmp') RETURNING id",
                           user_id_)[0][0]
            .as<std::int64_t>();
    // An empty text is stored as NULL and is listed as "None chars", unlike "hello" with its 5.
    // The ids follow the order of insertion, while the list is sorted by name, so clip.MP4 with id
    // 2 comes first.
    for (const auto& [path, type, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"notes.md", "md", "hello"}, {"clip.MP4", "MP4", ""}, {"song.mp3", "mp3", ""}}) {
        storage::test::run(
            "INSERT INTO project_file_index (project_id, user_id, path, filename, file_type, extracted_text) VALUES "
            "($1, $2, $3, $3, $4, NULLIF($5, ''))",
            project, user_id_, path, type, text);
    }
    // Only the clip is put on disk, and it is the only entry expected to carry a path.
    irvo::test::write_file(projects_.path() / std::to_string(project) / "media" / "clip.MP4", "video");
    answer_with_reply(fakes::chat_reply("Listed."));
    TurnContext turn = context("What is in my files?");
    turn.project_id = project;
    std::vector<std::string> lines;
    play(turn, &lines);
    const std::string system = sent().at(0)["messages"][0]["content"].get<std::string>();
    const std::string media = (projects_.path() / std::to_string(project) / "media" / "clip.MP4").string();
    EXPECT_NE(system.find("Available files:\n"
                          "  - clip.MP4 (MP4, None chars) [id=2] [path=" +
                          media +
                          "]\n"
                          "  - notes.md (md, 5 chars) [id=1]\n"
                          "  - song.mp3 (mp3, None chars) [id=3]\n\n## PROJECT FILE TOOLS\n"),
              std::string::npos)
        << system;
    EXPECT_NE(system.find(R"({"tool_name": "read_project_file", "parameters": {"project_id": )" +
                          std::to_string(project) + R"(, "file_id": <id>}})"),
              std::string::npos);
    EXPECT_EQ(system.find("## CHAT FILE TOOLS"), std::string::npos);
    EXPECT_TRUE(has_line(lines, "[GENERAL PACK] Project has 3 files"));
    EXPECT_TRUE(has_line(lines, "[GENERAL PACK] Injected project files context (3 files)"));

    // A project without indexed files gets neither the project nor the chat-file instructions.
    const std::int64_t empty =
        storage::test::run("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, 'E', '/tmp') RETURNING id",
                           user_id_)[0][0]
            .as<std::int64_t>();
    // Cleared so that the first recorded request is the one made for the empty project.
    cloud_.clear_requests();
    turn.project_id = empty;
    play(turn, &lines);
    const std::string plain = sent().at(0)["messages"][0]["content"].get<std::string>();
    EXPECT_EQ(plain.find("## PROJECT FILES"), std::string::npos);
    EXPECT_EQ(plain.find("## CHAT FILE TOOLS"), std::string::npos);
    EXPECT_TRUE(has_line(lines, "[GENERAL PACK] Project has 0 files"));
}

}  // namespace
}  // namespace irvo::turn::test
