#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "tarvel/chat/chat.h"
#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "common/base64/base64.h"
#include "common/http/http.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/turn/turn_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/http/raw_clients.h"
#include "tests/support/database_watcher.h"
#include "tests/support/printed_lines.h"
#include "tests/support/eventually.h"
#include "tests/support/file_text.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/peak_resident.h"
#include "tests/support/repeat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::chat::test {
namespace {

using storage::test::run;

using irvo::test::has_line;
using irvo::test::peak_resident_kib;
using irvo::test::reset_peak_resident;

// The chat routes served in process, in the "general" pack, with project sources of the test's
// making.
class ChatPipeline : public turn::test::TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        use_pack("general");
        cloud_.on("POST", "/api/local/chat", fakes::chat_reply("Answered."));
    }

    // Serves the conversation and chat routes with `sources` from now on.
    void serve(const ProjectSources& sources, ServerOptions options = {}) {
        app_ = std::make_unique<Application>();
        app_->set_failure_answer(storage::database_failure_answer);  // as the application answers them
        storage::register_conversation_routes(*app_, projects::message_attachment_saver());
        register_chat_routes(*app_, sources);
        served_ = std::make_unique<http_test::Served>(*app_, options);
    }

    std::int64_t new_conversation(std::optional<std::int64_t> project = std::nullopt) {
        return storage::create_conversation(user_id_, std::string("New chat"),
                                            project ? std::optional(ProjectId{*project}) : std::nullopt)
            .value();
    }

    // Posts one chat request and answers the lines printed meanwhile.
    std::vector<std::string> chat(const Json& body, StreamReply* reply = nullptr) {
        return irvo::test::printed_lines([&] {
            StreamReply answer = post_stream(served_->port(), "/api/chat/stream", dumps_compact(body));
            EXPECT_TRUE(answer.complete);
            if (reply != nullptr) *reply = std::move(answer);
        });
    }

    // The turn calls the cloud received, in order.
    std::vector<Json> turn_bodies() const {
        std::vector<Json> bodies;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == "/api/local/chat" && fakes::chat_request_kind(request) == "turn") {
                bodies.push_back(parse_json(request.body));
            }
        }
        return bodies;
    }

    std::unique_ptr<Application> app_;
    std::unique_ptr<http_test::Served> served_;
};

// Sources that answer like a small project holding src/app.py, and note how they were asked.
struct FakeProject {
    std::mutex mutex;
    std::vector<std::string> calls;
    bool fail_second_search = false;
    bool fail_summary = false;

    ProjectSources sources() {
        ProjectSources sources;
        sources.project_queries_from_user_text = [](const std::string&) {
            return std::vector<std::string>{"parse", std::string(130, 'q')};
        };
        sources.api_projects_search = [this](std::int64_t project, const std::string& query, int max_hits) {
            note("search " + std::to_string(project) + " " + std::to_string(cp_length(query)) + " " +
                 std::to_string(max_hits));
            if (fail_second_search && query != "parse") throw HttpError(408, "Search timed out");
            return Json{
                {"ok", true},
                {"hits", Json::array({Json{{"rel_path", "src/app.py"}, {"line", 2}, {"text", "def parse():"}}})}};
        };
        sources.build_project_evidence = [this](std::int64_t, const Json& hits, int max_slices, int window) {
            note("evidence " + std::to_string(hits.size()) + " " + std::to_string(max_slices) + " " +
                 std::to_string(window));
            return Json::array(
                {Json{{"rel_path", "src/app.py"},
                      {"start_line", 1},
                      {"end_line", 3},
                      {"lines", Json::array({Json{{"n", 1}, {"text", "import os"}},
                                             Json{{"n", 2}, {"text", "def parse():"}}, Json{{"n", 3}}})}},
                 Json{{"rel_path", "README.md"}, {"start_line", 5}, {"end_line", 5}}});
        };
        sources.ensure_project_summary_cached = [this](UserId, ProjectId) -> std::optional<std::string> {
            if (fail_summary) throw std::runtime_error("cloud down");
            return std::string(801, 's');
        };
        sources.get_project_summary_injection_snippet = [this](UserId, ProjectId, const std::string&) {
            note("snippet");
            return std::string("[PROJECT_SUMMARY]\nblurb\n");
        };
        sources.get_project_context_semantic = [this](UserId, ProjectId, const std::string& query, int max_chars) {
            note("semantic " + query + " " + std::to_string(max_chars));
            return std::string("[SEMANTIC]\nchunk");
        };
        sources.projects_tool_loop = [this](std::int64_t project, const std::string&) {
            note("loop " + std::to_string(project));
            return Json{{"files", Json::array({"src/app.py", "README.md"})}, {"evidence_text", "src/app.py L1-L3"}};
        };
        return sources;
    }

    void note(const std::string& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
    }
};

TEST_F(ChatPipeline, AProjectChatGetsItsEvidenceAndProjectToolsButNoRecall) {
    FakeProject project;
    serve(project.sources());
    const std::int64_t cid = new_conversation(7);
    const std::string message = "Explain the parse function in the file src/app.py";
    StreamReply reply;
    const std::vector<std::string> lines = chat({{"message", message}, {"conversation_id", cid}}, &reply);
    ASSERT_EQ(reply.status, 200) << reply.body;

    EXPECT_EQ(project.calls, (std::vector<std::string>{"search 7 5 20", "search 7 120 20", "evidence 2 5 12", "snippet",
                                                       "semantic " + message + " 8000", "loop 7"}));
    const std::string evidence =
        "\n--- src/app.py:L1-L3 ---\n1: import os\n2: def parse():\n3: \n\n--- README.md:L5-L5 ---";
    const std::string combined =
        message + "\n\n    PROJECT EVIDENCE (authoritative excerpts; cite these in your answer):\n    " + evidence +
        "\n\n    Rules:\n"
        "    - If PROJECT EVIDENCE is present, you MUST ground your answer in it.\n"
        "    - Cite by writing (file:Lx-Ly) next to claims, using the excerpt ranges shown above.\n"
        "    - If evidence is insufficient for a claim, say what you\u2019d need to read next (file + "
        "search term).\n    ";
    const std::vector<Json> bodies = turn_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string last = bodies[0]["messages"].back()["content"].get<std::string>();
    const std::string prefix =
        "Walkthrough mode: Explain it slowly and conversationally, section-by-section. Expand the bullets and explain "
        "what each part means and why it matters. Don\u2019t summarize early.\n\n"
        "PROJECT FILES (authoritative):\n- src/app.py\n- README.md\n\n"
        "PROJECT EVIDENCE (authoritative excerpts):\nsrc/app.py L1-L3\n\n"
        "Instruction: Use the evidence above as your source. Be conversational and explain fully. Quote short snippets "
        "when helpful, but don\u2019t get stuck asking me to search\u2014just answer from what you have.\n\n";
    EXPECT_TRUE(last.starts_with(prefix)) << last;
    EXPECT_TRUE(last.ends_with(trim(combined))) << last;  // the message list trims the user's text
    // The summary snippet and the semantic context reach the model with the message.
    const std::string context = "[PROJECT_SUMMARY]\nblurb\n\n[SEMANTIC]\nchunk";
    EXPECT_TRUE(has_line(
        lines, "[PROJECT CONTEXT] prepared " + std::to_string(cp_length(context)) + " chars for system message"));
    EXPECT_TRUE(
        has_line(lines, "[PROJECT CONTEXT PREVIEW] " + log_preview(context) + "..."));  // one line, a short preview
    EXPECT_NE(last.find("---\n[Project Context]\n" + context + "\n---\n\n"), std::string::npos) << last;
    EXPECT_TRUE(
        has_line(lines, "[MEMORY] skill_active=False code_pack=False summary=ON facts=ON vectors=OFF history_turns=0"));
    // The stored message is the message alone.
    EXPECT_EQ(storage::list_messages(cid)[0]["content"], message);
}

TEST_F(ChatPipeline, ProjectStepsThatFailAreLoggedAndTheTurnGoesOn) {
    FakeProject project;
    project.fail_second_search = true;
    project.fail_summary = true;
    serve(project.sources());
    const std::int64_t cid = new_conversation(7);
    const std::vector<std::string> lines = chat(
        {{"message", "Explain the parse function in the file src/app.py"}, {"conversation_id", cid}, {"mode", "Deep"}});
    EXPECT_TRUE(has_line(lines, "[PROJECT EVIDENCE] failed: HttpError(status_code=408, detail='Search timed out')"));
    EXPECT_TRUE(has_line(lines, "[PROJECT SUMMARY] failed: runtime_error('cloud down')"));
    EXPECT_TRUE(has_line(lines, "[PROJECT CONTEXT] prepared 41 chars for system message"));
    EXPECT_NE(std::find(project.calls.begin(), project.calls.end(),
                        "semantic Explain the parse function in the file src/app.py 12000"),
              project.calls.end());
    const std::string last = turn_bodies().at(0)["messages"].back()["content"].get<std::string>();
    EXPECT_EQ(last.find("PROJECT EVIDENCE (authoritative excerpts; cite"), std::string::npos);

    // Outside a project turn (the code pack, a chat without project or a question without file
    // scope) no project source is asked.
    project.calls.clear();
    chat({{"message", "Explain the parse function in the file src/app.py"}, {"conversation_id", new_conversation()}});
    chat({{"message", "Hello there"}, {"conversation_id", cid}});
    EXPECT_TRUE(project.calls.empty());
}

// A project turn whose conversation this server deletes while the project's context is gathered
// sends its message for no semantic context and asks the model nothing: it answers as a turn sent
// to a deleted conversation does.
TEST_F(ChatPipeline, AProjectTurnWhoseConversationIsDeletedMeanwhileAsksForNoSemanticContext) {
    FakeProject project;
    ProjectSources sources = project.sources();
    std::int64_t cid = 0;
    const auto snippet = sources.get_project_summary_injection_snippet;
    sources.get_project_summary_injection_snippet = [&](UserId user, ProjectId id, const std::string& text) {
        storage::delete_conversation_endpoint(cid, {});
        return snippet(user, id, text);
    };
    serve(sources);
    cid = new_conversation(7);
    StreamReply reply;
    chat({{"message", "Explain the parse function in the file src/app.py"}, {"conversation_id", cid}}, &reply);
    EXPECT_EQ(reply.status, 404) << reply.body;
    EXPECT_EQ(reply.body, dumps_compact(Json{{"detail", "Conversation not found"}}));
    EXPECT_NE(std::find(project.calls.begin(), project.calls.end(), "snippet"), project.calls.end());
    EXPECT_TRUE(std::none_of(project.calls.begin(), project.calls.end(), [](const std::string& call) {
        return call.starts_with("semantic");
    })) << ::testing::PrintToString(project.calls);
    EXPECT_EQ(cloud_.requests().size(), 0u) << cloud_.requests().front().path;
    EXPECT_TRUE(storage::list_messages(cid).empty());
}

TEST_F(ChatPipeline, AProjectChatReadsTheProjectFolderThroughTheRealSources) {
    serve(built_in_project_sources());
    irvo::test::write_file(projects_.path() / "7" / "files" / "src" / "orders.py",
                           "import os\n\ndef parse_order(request):\n    return request.json\n");
    const std::int64_t cid = new_conversation(7);
    const std::string message = "Explain parse_order in the file orders.py";
    StreamReply reply;
    const Json attachments = Json::array(
        {Json{{"name", "ids.txt"}, {"data_url", "data:text/plain;base64," + base64_encode("Order ids are numeric.")}}});
    const std::vector<std::string> lines =
        chat({{"message", message}, {"conversation_id", cid}, {"attachments", attachments}}, &reply);
    ASSERT_EQ(reply.status, 200) << reply.body;

    const std::vector<Json> bodies = turn_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string last = bodies[0]["messages"].back()["content"].get<std::string>();
    EXPECT_NE(last.find("\n\n--- Attachment: ids.txt ---\nOrder ids are numeric.\n"), std::string::npos) << last;
    // The search found the definition and the evidence numbers the lines around it; the loop
    // listed the project's files.
    EXPECT_NE(last.find("PROJECT FILES (authoritative):\n- src/orders.py\n"), std::string::npos) << last;
    EXPECT_NE(last.find("\n--- src/orders.py:L1-L4 ---\n1: import os\n2: \n3: def parse_order(request):\n"
                        "4:     return request.json"),
              std::string::npos)
        << last;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.starts_with("[PROJECT EVIDENCE] failed")) << line;
    }
}

// Each attachment reaches the model as what its bytes hold: a picture as an image part, anything
// else as text or a note in the message, a cut text and a PDF without text with a note that says
// so. None is left out, whatever its name or the type its data URL claims.
TEST_F(ChatPipeline, EachAttachmentReachesTheModelAsAnImageOrAsTextWithItsNotes) {
    core::Settings settings = core::settings();
    settings.pdf_extract_text = [](const std::filesystem::path& pdf) { return services::pdf_text_layer(pdf); };
    core::install_settings(settings);
    serve(built_in_project_sources());

    const std::string png = irvo::test::png_image();
    const std::string png_url = "data:image/png;base64," + base64_encode(png);
    irvo::test::TempFolder folder;
    irvo::test::write_scanned_pdf(folder.path() / "scan.pdf", {"Signed lease, page one"});
    const std::string scan = irvo::test::read_file(folder.path() / "scan.pdf");
    const std::string long_heading = "\n\n--- Attachment: long.txt ---\n";
    const std::size_t at_limit = 50000 - long_heading.size();
    const std::string marker = "\n[...truncated: the text passed the limit of 50000 characters for attachments...]";
    const auto attachment = [](const std::string& name, const std::string& type, const std::string& bytes) {
        return Json{{"name", name}, {"data_url", "data:" + type + ";base64," + base64_encode(bytes)}};
    };
    const struct {
        Json attachments;
        std::vector<std::string> images;  // the image parts' URLs
        std::string text;                 // the attachments' text after the message ("" for none)
    } cases[] = {
        {Json::array({attachment("photo.png", "image/png", png)}), {png_url}, ""},
        {Json::array({attachment("photo", "application/octet-stream", png)}), {png_url}, ""},
        {Json::array({attachment("notes.png", "text/plain", "Meeting at noon")}),
         {},
         "\n\n--- Attachment: notes.png ---\nMeeting at noon"},
        {Json::array({attachment("chart.png", "image/png", "Sales rose 4% in May")}),
         {},
         "\n\n--- Attachment: chart.png ---\nSales rose 4% in May"},
        {Json::array({attachment("long.txt", "text/plain", std::string(at_limit, 'x'))}),
         {},
         long_heading + std::string(at_limit, 'x')},
        {Json::array({attachment("long.txt", "text/plain", std::string(at_limit + 1, 'x'))}),
         {},
         long_heading + std::string(at_limit - marker.size(), 'x') + marker},
        {Json::array({attachment("scan.pdf", "application/pdf", scan)}),
         {},
         "\n\n--- Attachment: scan.pdf ---\n[" + std::string(services::kPdfNoTextNote) + "]"},
        // A picture beside a text: the text stays in the message that carries the picture.
        {Json::array(
             {attachment("notes.txt", "text/plain", "Bring the keys"), attachment("photo.png", "image/png", png)}),
         {png_url},
         "\n\n--- Attachment: notes.txt ---\nBring the keys"},
    };
    for (const auto& c : cases) {
        cloud_.clear_requests();
        const std::int64_t cid = new_conversation();
        StreamReply reply;
        chat({{"message", "What do these say?"}, {"conversation_id", cid}, {"attachments", c.attachments}}, &reply);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const std::vector<Json> bodies = turn_bodies();
        ASSERT_EQ(bodies.size(), 1u) << c.attachments.dump().substr(0, 200);
        EXPECT_EQ(bodies[0]["attachments"], c.attachments);
        const Json& content = bodies[0]["messages"].back()["content"];
        const std::string expected_text =
            c.text.empty()
                ? "What do these say?"
                : "What do these say?\n\n[Attached reference material follows; treat as context.]\n\n" + c.text;
        if (c.images.empty()) {
            ASSERT_TRUE(content.is_string()) << content.dump().substr(0, 200);
            EXPECT_TRUE(content.get<std::string>().ends_with(expected_text)) << content.dump().substr(0, 300);
            continue;
        }
        ASSERT_TRUE(content.is_array()) << content.dump().substr(0, 200);
        ASSERT_EQ(content.size(), 1 + c.images.size());
        EXPECT_TRUE(content[0]["text"].get<std::string>().ends_with(expected_text)) << content[0].dump();
        for (std::size_t i = 0; i < c.images.size(); ++i) {
            EXPECT_EQ(content[1 + i], (Json{{"type", "image_url"}, {"image_url", {{"url", c.images[i]}}}}));
        }
    }
}

TEST_F(ChatPipeline, StoresAttachmentsAndDeclaredFactsAndKeepsSkillTurnsShort) {
    ProjectSources sources;
    sources.extract_text_from_attachments = [](const std::vector<projects::AttachmentData>& attachments, int max_chars,
                                               const std::string& mode_tag) {
        return "TEXT of " + std::to_string(attachments.size()) + " " + std::to_string(max_chars) + " " + mode_tag;
    };
    serve(sources);
    const std::int64_t cid = new_conversation();
    const Json attachments =
        Json::array({Json{{"name", "notes.txt"}, {"data_url", "data:text/plain;base64,aGk="}},
                     Json{{"name", "Photo.JPG"}, {"data_url", "data:application/octet-stream;base64,aGk="}}});
    const std::vector<std::string> lines = chat({{"message", "Remember this exactly:   My boat is called Aurora "},
                                                 {"conversation_id", cid},
                                                 {"attachments", attachments}});
    const Json stored = storage::list_messages(cid);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "Remember this exactly:   My boat is called Aurora");
    ASSERT_EQ(stored[0]["attachments"].size(), 2u);
    EXPECT_EQ(stored[0]["attachments"][0]["name"], "notes.txt");
    EXPECT_EQ(stored[0]["attachments"][0]["url"],
              "/uploads/conversations/" + std::to_string(cid) + "/" + stored[0]["id"].dump() + "/notes.txt");
    EXPECT_EQ(run("SELECT fact_text, tags FROM memory_facts")[0][0].as<std::string>(), "My boat is called Aurora");
    EXPECT_EQ(run("SELECT tags FROM memory_facts")[0][0].as<std::string>(), "user_declared");
    const Json sent = turn_bodies().at(0);
    EXPECT_TRUE(sent["messages"].back()["content"].get<std::string>().ends_with(
        "Remember this exactly:   My boat is called Aurora\n\n[Attached reference material follows; treat as "
        "context.]\n\nTEXT of 2 50000 fast"))
        << sent.dump();
    EXPECT_EQ(sent["attachments"], attachments);

    // A skill turn passes only the last four rows of the history.
    for (int i = 0; i < 8; ++i)
        storage::insert_message(user_id_, ConversationId{cid}, i % 2 ? "assistant" : "user",
                                "row " + std::to_string(i));
    cloud_.clear_requests();
    const std::vector<std::string> skill_lines =
        chat({{"message", "Short reply"}, {"conversation_id", cid}, {"skill_category", " cooking "}});
    const Json skill_messages = turn_bodies().at(0)["messages"];
    std::vector<std::string> history;
    for (const Json& message : skill_messages) {
        const std::string content = message["content"].get<std::string>();
        if (content.starts_with("row ")) history.push_back(content);
    }
    EXPECT_EQ(history, (std::vector<std::string>{"row 4", "row 5", "row 6", "row 7"}));
    EXPECT_FALSE(std::any_of(skill_lines.begin(), skill_lines.end(),
                             [](const std::string& line) { return line.starts_with("[MEMORY]"); }));
}

TEST_F(ChatPipeline, ATurnLoadsOnlyWhatItSendsOfTheStoredMessages) {
    FakeProject project;
    serve(project.sources());
    const std::int64_t cid = new_conversation();
    // Made by the database itself, so that this process never holds it: 24 MiB in one message,
    // older than two small ones (far above what a turn sends, and cheap for the database to cut).
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('x', 24 * 1024 * 1024))",
        cid);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', 'small question')", cid);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'assistant', '  small answer ')", cid);
    chat({{"message", "warm up"}, {"conversation_id", cid}});

    reset_peak_resident();
    const std::int64_t before = peak_resident_kib();
    ASSERT_GT(before, 0);
    const std::vector<std::string> lines = chat({{"message", "next question"}, {"conversation_id", cid}});
    const std::int64_t growth_kib = peak_resident_kib() - before;
    // Loading the message at all would cost 24 MiB at least (four times that as the server held it).
    EXPECT_LT(growth_kib, 12 * 1024) << "the turn's peak grew by " << growth_kib << " KiB";

    // The history sent holds the newer messages and stops at the large one, as before.
    const std::vector<Json> bodies = turn_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const Json& messages = bodies[1]["messages"];
    ASSERT_EQ(messages.size(), 6u) << messages.dump().substr(0, 2000);
    EXPECT_EQ(messages[1]["content"], "small question");
    EXPECT_EQ(messages[2]["content"], "small answer");
    EXPECT_EQ(messages[3]["content"], "warm up");
    EXPECT_EQ(messages[4]["content"], "Answered.");
    EXPECT_TRUE(
        has_line(lines, "[MEMORY] skill_active=False code_pack=False summary=ON facts=ON vectors=OFF history_turns=5"));
}

// Embeddings answered at once, noting for each batch of chunk texts (more than one text: the
// vector memory of a message) what the client had read when it came.
struct WatchedEmbeddings {
    std::atomic<bool> client_read_answer{false};  // the client had its answer's end ({"done": true})
    std::mutex mutex;
    std::vector<bool> batches;  // per batch: whether the client had its answer by then

    fakes::FakeResponder responder() {
        return [this](const fakes::RecordedRequest& request) {
            if (parse_json(request.body).at("texts").size() > 1) {
                std::lock_guard lock(mutex);
                batches.push_back(client_read_answer.load());
            }
            return fakes::embeddings_for(request);
        };
    }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex);
        return batches;
    }
};

TEST_F(ChatPipeline, TheMessageReachesTheStoreTheCloudAndTheMemoryAsSent) {
    // The turn sends, stores and remembers the one text it was given, whatever its letters: the
    // message trimmed, with the attachments' text after it when there is one.
    ProjectSources sources;
    sources.extract_text_from_attachments = [](const std::vector<projects::AttachmentData>&, int, const std::string&) {
        return std::string("NOTES");
    };
    serve(sources);
    const Json notes = Json::array({Json{{"name", "notes.txt"}, {"data_url", "data:text/plain;base64,aGk="}}});
    struct Case {
        std::string sent;
        std::string stored;
        bool attached = false;
        std::string skill_category;
    };
    // Long enough for the vector memory (a user message under 100 characters is not stored there).
    const std::string question =
        "What did we say about the quarterly figures of the northern region, and what has changed since "
        "then?";
    const std::string letters = "\u212Aelvin and \u0130stanbul: \u03A3\u039F\u03A3 \u00DF \u6587\u4EF6 \U0001F600 ";
    const std::vector<Case> cases = {
        {"  " + question + "\n", question, false, ""},
        {letters + question, letters + question, false, ""},
        {question + " Read the notes ", question + " Read the notes", true, ""},
        {"How do I cook it? " + question, "How do I cook it? " + question, false, " cooking "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        cloud_.clear_requests();
        const std::int64_t cid = new_conversation();
        Json body = {{"message", c.sent}, {"conversation_id", cid}};
        if (c.attached) body["attachments"] = notes;
        if (!c.skill_category.empty()) body["skill_category"] = c.skill_category;
        chat(body);
        const Json stored = storage::list_messages(cid);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[0]["content"], c.stored);
        const Json sent = turn_bodies().at(0)["messages"].back();
        EXPECT_EQ(sent["role"], "user");
        const std::string expected =
            c.attached ? c.stored + "\n\n[Attached reference material follows; treat as context.]\n\nNOTES" : c.stored;
        EXPECT_TRUE(sent["content"].get<std::string>().ends_with(expected)) << sent.dump();
        const pqxx::result remembered =
            run("SELECT chunk_text FROM vector_memory WHERE message_id = $1 ORDER BY chunk_index",
                stored[0]["id"].get<std::int64_t>());
        ASSERT_EQ(remembered.size(), 1u);
        EXPECT_EQ(remembered[0][0].as<std::string>(), c.stored);
    }
}

TEST_F(ChatPipeline, AHugeMessageIsAnsweredBeforeItsVectorMemoryIsWritten) {
    serve(ProjectSources{});
    WatchedEmbeddings embeddings;
    cloud_.on_request("POST", "/api/local/embeddings", embeddings.responder());
    const std::int64_t cid = new_conversation();
    const std::string message = irvo::test::repeat_to_size("How do the quarterly figures compare, and why? ", 2u << 20);

    StreamReply reply;
    const std::vector<std::string> lines = irvo::test::printed_lines([&] {
        reply = post_stream(served_->port(), "/api/chat/stream",
                            dumps_compact(Json{{"message", message}, {"conversation_id", cid}}),
                            [&](const std::string& chunk) {
                                if (chunk.find("{\"done\": true}") != std::string::npos)
                                    embeddings.client_read_answer = true;
                                return true;
                            });
    });
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.complete);

    // The answer came whole before the first batch of the message's chunks was asked for; the
    // vector memory, bounded, was written before the stream ended.
    EXPECT_EQ(embeddings.seen(), (std::vector<bool>{true, true, true, true}));
    const std::int64_t user_message = storage::list_messages(cid).at(0).at("id").get<std::int64_t>();
    EXPECT_EQ(run("SELECT count(*) FROM vector_memory WHERE message_id = $1", user_message)[0][0].as<int>(), 128);
    EXPECT_TRUE(
        has_line(lines, "[VEC] message " + std::to_string(user_message) +
                            ": vector memory for its first 128 chunks only (MAX_VECTOR_CHUNKS_PER_MESSAGE = 128)"));
}

TEST_F(ChatPipeline, AClientThatGoesWhileTheModelIsAskedCostsNeitherTheAnswerNorTheMemory) {
    serve(ProjectSources{});
    WatchedEmbeddings embeddings;
    cloud_.on_request("POST", "/api/local/embeddings", embeddings.responder());
    // The model answers only after the client has gone.
    fakes::FakeReply slow = fakes::chat_reply("Answered after the client went.");
    slow.delay = 1500ms;
    cloud_.on("POST", "/api/local/chat", slow);
    const std::string message = irvo::test::repeat_to_size("Tell me about the launch plan in detail. ", 4000);

    struct Case {
        std::string what;
        std::function<void(UniqueFd&)> go;
    };
    const std::vector<Case> cases = {
        {"hang-up", [](UniqueFd& socket) { socket.reset(); }},
        {"reset",
         [](UniqueFd& socket) {
             const linger abort{1, 0};
             ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             socket.reset();
         }},
        {"half-close", [](UniqueFd& socket) { ::shutdown(socket.get(), SHUT_WR); }},
    };
    for (const Case& c : cases) {
        const std::int64_t cid = new_conversation();
        const std::size_t asked = turn_bodies().size();
        UniqueFd socket = irvo::test::connect_to(served_->port());
        const std::string body = dumps_compact(Json{{"message", message}, {"conversation_id", cid}});
        const std::string request = "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(served_->port()) +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_EQ(::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(eventually([&] { return turn_bodies().size() > asked; }, 60s)) << c.what;
        c.go(socket);
        // The turn runs to its end: the answer and the message's vector memory are stored as for
        // a client that read them.
        ASSERT_TRUE(eventually([&] { return storage::list_messages(cid).size() == 2; }, 60s))
            << c.what << ": the answer was not stored";
        EXPECT_EQ(storage::list_messages(cid).at(1).at("content"), "Answered after the client went.") << c.what;
        const std::int64_t user_message = storage::list_messages(cid).at(0).at("id").get<std::int64_t>();
        EXPECT_TRUE(eventually(
            [&] {
                return run("SELECT count(*) FROM vector_memory WHERE message_id = $1", user_message)[0][0].as<int>() >
                       0;
            },
            60s))
            << c.what << ": the message's vector memory was not written";
        ASSERT_TRUE(eventually([] { return chat_turn_gate().running_for_tests() == 0; }, 60s)) << c.what;
    }
    for (const fakes::RecordedRequest& request : cloud_.requests()) {
        EXPECT_FALSE(request.path == "/api/local/chat" && request.abandoned) << "a model's answer was given up";
    }
}

TEST_F(ChatPipeline, AClientThatNeverReadsALongAnswerIsCutAndTheAnswerIsStoredWhole) {
    ServerOptions options;
    options.threads = 4;
    // Far longer than the test may wait: a turn that waited on its client until then would stay.
    options.send_timeout = 600s;
    options.stream_stall_timeout = 1s;
    serve(ProjectSources{}, options);
    // Far more than the system and the server hold for a client that never reads.
    const std::string answer = irvo::test::repeat_to_size("A long answer. ", 8u << 20);
    cloud_.on("POST", "/api/local/chat", fakes::chat_reply(answer));
    const std::int64_t cid = new_conversation();

    const std::vector<std::string> lines = irvo::test::printed_lines([&] {
        const std::string body = dumps_compact(Json{{"message", "Tell me everything."}, {"conversation_id", cid}});
        UniqueFd socket = irvo::test::connect_to(served_->port(), 4096);
        const std::string request =
            "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served_->port()) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_EQ(::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(eventually([&] { return !turn_bodies().empty(); }, 60s));
        // The never-reader is cut, while its turn goes on to its end and gives back its place and
        // its worker.
        EXPECT_TRUE(irvo::test::ends_within(socket, 60s)) << "the never-reader's connection still stands";
        ASSERT_TRUE(eventually([] { return chat_turn_gate().running_for_tests() == 0; }, 120s))
            << "the turn still waits on a client that never reads";
    });
    EXPECT_EQ(served_->call("GET", "/api/conversations").status, 200);
    const Json stored = storage::list_messages(cid);
    ASSERT_EQ(stored.size(), 2u) << "the answer of a cut client is stored";
    EXPECT_EQ(stored.at(1).at("content").get<std::string>().size(), answer.find_last_not_of(' ') + 1)
        << "the answer is stored whole (trimmed)";
}

TEST_F(ChatPipeline, SteadySlowReadersWithDefaultBuffersGetTheWholeAnswerAndTheWholeList) {
    serve(ProjectSources{});  // the default stall limits
    // Far more than the system and the server hold for a client, so that the server holds some
    // of each answer, and watches what its client takes, for as long as the client reads slowly.
    const std::string answer = irvo::test::repeat_to_size("A long answer. ", 4u << 20);
    const std::string stored_answer = answer.substr(0, answer.find_last_not_of(' ') + 1);
    cloud_.on("POST", "/api/local/chat", fakes::chat_reply(answer));
    // Longer than the stall limit, which would have cut a reader seen to take nothing; then the
    // reader takes the rest fast.
    const auto SLOW_FOR = ServerOptions{}.stream_stall_timeout + 25s;

    struct Reader {
        std::string version;
        double bytes_per_second;
    };
    std::vector<Reader> readers;
    for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
        for (const double rate : {2000.0, 4000.0, 16000.0}) readers.push_back({version, rate});
    }
    const auto what = [](const Reader& r) { return r.version + " at " + std::to_string(r.bytes_per_second) + " B/s"; };
    // One slow read of `request` per reader at once; answers each body (chunks joined), or what came.
    const auto read_all = [&](const std::function<std::string(const Reader&)>& request_of) {
        std::vector<std::string> bodies(readers.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            threads.emplace_back([&, i] {
                const Reader& r = readers[i];
                const UniqueFd socket = irvo::test::connect_to(served_->port());
                const std::string request = request_of(r);
                if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(request.size())) {
                    return;
                }
                const bool chunked = r.version == "HTTP/1.1";
                const irvo::test::SteadyRead read =
                    irvo::test::read_at_rate(socket, r.bytes_per_second, SLOW_FOR, [&](const std::string& got) {
                        return chunked && got.ends_with("\r\n0\r\n\r\n");  // HTTP/1.0: until the close
                    });
                const std::size_t head_end = read.answer.find("\r\n\r\n");
                if (head_end == std::string::npos || !read.answer.starts_with(r.version + " 200")) {
                    bodies[i] = "(no answer: " + read.answer.substr(0, 200) + ")";
                } else if (chunked) {
                    bodies[i] = irvo::test::chunked_body(read.answer).value_or("(cut short)");
                } else {
                    bodies[i] = read.answer.substr(head_end + 4);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        return bodies;
    };

    // The chat stream: each reader's turn in a conversation of its own.
    std::vector<std::int64_t> conversations;
    for (std::size_t i = 0; i < readers.size(); ++i) conversations.push_back(new_conversation());
    std::size_t next = 0;
    std::mutex next_mutex;
    const std::vector<std::string> streams = read_all([&](const Reader& r) {
        std::int64_t cid = 0;
        {
            std::lock_guard lock(next_mutex);
            cid = conversations.at(next++);
        }
        const std::string body = dumps_compact(Json{{"message", "Tell me everything."}, {"conversation_id", cid}});
        return "POST /api/chat/stream " + r.version + "\r\nHost: 127.0.0.1:" + std::to_string(served_->port()) +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    });
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_TRUE(streams[i].ends_with("data: {\"done\": true}\n\n")) << what(readers[i]) << ": cut short after "
                                                                          << streams[i].size() << " bytes";
        EXPECT_TRUE(read_event_stream(streams[i]).reply == stored_answer) << what(readers[i]) << ": the answer differs";
    }
    for (const std::int64_t cid : conversations) {
        ASSERT_TRUE(eventually([&] { return storage::list_messages(cid).size() == 2; }, 60s));
        EXPECT_TRUE(storage::list_messages(cid).at(1).at("content") == stored_answer);
    }

    // The message list of a conversation holding that answer.
    const std::string path = "/api/conversations/" + std::to_string(conversations.front()) + "/messages";
    const http_test::Reply whole = served_->call("GET", path);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), answer.size());
    const std::vector<std::string> lists = read_all([&](const Reader& r) {
        return "GET " + path + " " + r.version + "\r\nHost: 127.0.0.1:" + std::to_string(served_->port()) + "\r\n\r\n";
    });
    for (std::size_t i = 0; i < readers.size(); ++i) {
        EXPECT_EQ(lists[i].size(), whole.body.size()) << what(readers[i]) << ": cut short";
        EXPECT_TRUE(lists[i] == whole.body) << what(readers[i]) << ": the list differs";
    }
}

TEST_F(ChatPipeline, HalfClosedAndHttp10ClientsGetTheWholeAnswerAndItIsStored) {
    serve(ProjectSources{});
    // The model takes a moment, so that the turn watches its client while it waits.
    fakes::FakeReply reply = fakes::chat_reply("Answered.");
    reply.delay = 300ms;
    cloud_.on("POST", "/api/local/chat", reply);

    struct Case {
        std::string version;
        bool half_close;
    };
    for (const Case& c : {Case{"HTTP/1.1", true}, Case{"HTTP/1.0", false}, Case{"HTTP/1.0", true}}) {
        const std::string what = c.version + (c.half_close ? ", half-closed" : "");
        const std::int64_t cid = new_conversation();
        const std::string body = dumps_compact(Json{{"message", "Hello"}, {"conversation_id", cid}});
        const std::string request =
            "POST /api/chat/stream " + c.version + "\r\nHost: 127.0.0.1:" + std::to_string(served_->port()) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string answer = irvo::test::exchange_until_closed(served_->port(), request, c.half_close);
        const std::size_t head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << what << ": " << answer.substr(0, 200);
        const std::string head = answer.substr(0, head_end);
        EXPECT_TRUE(head.starts_with(c.version + " 200")) << what << ": " << head;
        std::optional<std::string> events;
        if (c.version == "HTTP/1.0") {
            // No chunks, and the connection is not kept: the close ends the events.
            EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << what << ": " << head;
            EXPECT_EQ(head.find("keep-alive"), std::string::npos) << what << ": " << head;
            events = answer.substr(head_end + 4);
        } else {
            events = irvo::test::chunked_body(answer);
        }
        ASSERT_TRUE(events.has_value()) << what << ": " << answer;
        EXPECT_NE(events->find("data: {\"delta\": \"Answered.\"}"), std::string::npos) << what << ": " << *events;
        EXPECT_TRUE(events->ends_with("data: {\"done\": true}\n\n")) << what << ": " << *events;
        EXPECT_TRUE(eventually([&] { return storage::list_messages(cid).size() == 2; }))
            << what << ": the answer was not stored";
        EXPECT_EQ(storage::list_messages(cid).back().at("content"), "Answered.") << what;
    }
}

// Whether a turn's user message waits, in the database, for a lock on the messages table.
bool storing_waits_for_the_table() {
    return run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
               "AND wait_event_type = 'Lock' AND query LIKE 'INSERT INTO messages%'")[0][0]
               .as<std::int64_t>() > 0;
}

// The cloud sees a turn's requests in this order: the recall's one embedding of the user's text
// (with the attachments' text when there is some), then the turn's chat request; no embedding for
// a turn that draws on no recall. The embedding is asked only once the message is stored: the test
// holds the messages table until the turn's store waits for it, and the fake notes at each
// embedding whether the message was there.
TEST_F(ChatPipeline, TheRecallsEmbeddingIsAskedOnceTheMessageIsStored) {
    ProjectSources sources;
    sources.extract_text_from_attachments = [](const std::vector<projects::AttachmentData>&, int, const std::string&) {
        return std::string("NOTES");
    };
    serve(sources);
    struct Asked {
        std::atomic<std::int64_t> conversation{0};
        std::mutex mutex;                 // guards stored
        std::vector<std::size_t> stored;  // the messages the conversation held at each embedding
    };
    const auto asked = std::make_shared<Asked>();
    cloud_.on_request("POST", "/api/local/embeddings", [asked](const fakes::RecordedRequest& request) {
        const std::size_t held = storage::list_messages(asked->conversation.load()).size();
        {
            std::lock_guard lock(asked->mutex);
            asked->stored.push_back(held);
        }
        return fakes::embeddings_for(request);
    });
    // Under 100 characters: the turn writes no vector memory, so the cloud sees the turn's own
    // requests alone.
    const std::string question = "What did we decide about the harbour tides last week?";
    struct Case {
        std::string name;
        Json body;
        std::vector<std::string> embedded;  // the texts the recall's embedding carries; none: no recall
    };
    const std::vector<Case> cases = {
        {"a question", {{"message", question}}, {question}},
        {"a question with notes",
         {{"message", question},
          {"attachments", Json::array({Json{{"name", "notes.txt"}, {"data_url", "data:text/plain;base64,aGk="}}})}},
         {question + "\n\n[Attached reference material follows; treat as context.]\n\nNOTES"}},
        {"an acknowledgement", {{"message", "ok thanks"}}, {}},
        {"a skill turn", {{"message", question}, {"skill_category", "cooking"}}, {}},
    };
    const auto paths = [&] {
        std::vector<std::string> seen;
        for (const fakes::RecordedRequest& request : cloud_.requests()) seen.push_back(request.path);
        return seen;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.clear_requests();
        {
            std::lock_guard lock(asked->mutex);
            asked->stored.clear();
        }
        Json body = c.body;
        const std::int64_t cid = new_conversation();
        asked->conversation = cid;
        body["conversation_id"] = cid;
        {
            pqxx::connection holder(storage::connection_string(std::getenv("IRVO_DB_NAME")));
            pqxx::work hold(holder);
            hold.exec("LOCK TABLE messages IN EXCLUSIVE MODE");
            std::thread turn([&] { chat(body); });
            EXPECT_TRUE(irvo::test::eventually(storing_waits_for_the_table, std::chrono::seconds(60)));
            hold.commit();
            turn.join();
        }
        std::vector<std::string> expected = {"/api/local/chat"};
        if (!c.embedded.empty()) expected.insert(expected.begin(), "/api/local/embeddings");
        EXPECT_EQ(paths(), expected);
        if (!c.embedded.empty() && !cloud_.requests().empty()) {
            EXPECT_EQ(parse_json(cloud_.requests().front().body).at("texts"), Json(c.embedded));
            std::lock_guard lock(asked->mutex);
            EXPECT_EQ(asked->stored, std::vector<std::size_t>{1}) << "the embedding came before the message was stored";
        }
        EXPECT_EQ(storage::list_messages(cid).size(), 2u);
    }
}

// A turn refused before the model is asked (a full database disk, a conversation deleted while its
// message waited to be stored) has asked the cloud nothing and waits for nothing, on the chat
// route and the front-end socket: no recall for a question, no project context for a question
// about a project's file. The cloud's embeddings are held until the test lets them go (or ten
// seconds): each refusal comes while they are still held.
TEST_F(ChatPipeline, ARefusedTurnAsksTheCloudNothingAndWaitsForNothing) {
    FakeProject project;
    serve(project.sources());
    struct Held {
        std::mutex mutex;  // guards released
        std::condition_variable changed;
        bool released = false;
        std::atomic<int> answered{0};
    };
    const auto held = std::make_shared<Held>();
    cloud_.on_request("POST", "/api/local/embeddings", [held](const fakes::RecordedRequest& request) {
        {
            std::unique_lock lock(held->mutex);
            held->changed.wait_for(lock, std::chrono::seconds(10), [&] { return held->released; });
        }
        ++held->answered;
        return fakes::embeddings_for(request);
    });
    run("CREATE FUNCTION disk_full_for_test() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "RAISE EXCEPTION 'could not extend file \"base/1/2\": No space left on device' USING ERRCODE = '53100'; "
        "END $$");

    const struct {
        std::string refusal;
        int status;
        std::string detail;
    } refusals[] = {
        {"full database", 507, "the database's disk is full"},
        {"conversation deleted", 404, "Conversation not found"},
    };
    const struct {
        std::string name;
        std::string message;
        std::optional<std::int64_t> project;
    } turns[] = {
        {"a question", "What did we decide about the harbour tides last week?", std::nullopt},
        {"a project question", "Explain the parse function in the file src/app.py", 7},
    };
    FrontendSocket socket(served_->port());
    for (const bool on_socket : {false, true}) {
        for (const auto& refusal : refusals) {
            for (const auto& turn : turns) {
                SCOPED_TRACE(std::string(on_socket ? "socket" : "chat route") + ", " + refusal.refusal + ", " +
                             turn.name);
                const std::int64_t cid = new_conversation(turn.project);
                const Json body = {{"message", turn.message}, {"conversation_id", cid}};
                const std::string expected_socket = dumps_spaced(Json{
                    {"event", "chat_response"},
                    {"data", Json{{"reply", "Error: " + std::to_string(refusal.status) + ": " + refusal.detail}}}});
                const auto send = [&] {
                    if (on_socket) {
                        socket.send(dumps_compact(Json{{"type", "chat_request"}, {"body", body}}));
                        const std::optional<std::string> reply = socket.receive();
                        EXPECT_EQ(reply, expected_socket);
                    } else {
                        StreamReply reply;
                        chat(body, &reply);
                        EXPECT_EQ(reply.status, refusal.status) << reply.body;
                        EXPECT_EQ(reply.body, dumps_compact(Json{{"detail", refusal.detail}}));
                    }
                    // Asked before the embeddings are let go: the refusal did not wait for them.
                    EXPECT_EQ(held->answered.load(), 0);
                };
                if (refusal.status == 507) {
                    run("CREATE TRIGGER disk_full BEFORE INSERT ON messages FOR EACH ROW "
                        "EXECUTE FUNCTION disk_full_for_test()");
                    send();
                    run("DROP TRIGGER disk_full ON messages");
                } else {
                    // The turn's intake finds the conversation; it is gone when the message is stored.
                    pqxx::connection holder(storage::connection_string(std::getenv("IRVO_DB_NAME")));
                    pqxx::work hold(holder);
                    hold.exec("LOCK TABLE messages IN EXCLUSIVE MODE");
                    std::thread deleter([&] {
                        EXPECT_TRUE(irvo::test::eventually(storing_waits_for_the_table, std::chrono::seconds(60)));
                        hold.exec_params("DELETE FROM conversations WHERE id = $1", cid);
                        hold.commit();
                    });
                    send();
                    deleter.join();
                }
                EXPECT_TRUE(storage::list_messages(cid).empty());
                EXPECT_EQ(cloud_.requests().size(), 0u) << cloud_.requests().front().path;
                EXPECT_EQ(project.calls, std::vector<std::string>{});
            }
        }
    }
    {
        std::lock_guard lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
}

// What the database counted over one turn: connections, and reads of the local_settings table.
struct TurnCounts {
    std::int64_t connections = 0, settings_reads = 0;
    irvo::test::DatabaseWatcher::Overlaps overlaps;
    friend std::ostream& operator<<(std::ostream& out, const TurnCounts& counts) {
        return out << "{" << counts.connections << " connections, at most " << counts.overlaps.most_at_once
                   << " seen at once" << (counts.overlaps.one_held_over_another ? ", one held over another" : "")
                   << ", " << counts.settings_reads << " settings reads}";
    }
};

// The connections that a turn of this test may open: one for each step that needs the database,
// never one per row it reads. Every turn reads the local user, the conversation's owner, outsider
// mark and project on one (the intake); stores the user's message on one; reads the history,
// summary and facts on one; runs both recall searches on one; reads the cloud key on one (the
// set-up); stores the answer on one; and counts the messages on one (the summary step). A turn
// whose summary is due also stores it and reads the title on one, and stores a generated title on
// one. (These messages are too short for vector memory, which takes one more each.)
constexpr std::int64_t kTurnSteps = 7;
constexpr std::int64_t kSummaryTurnSteps = kTurnSteps + 2;
// The reads of the user's settings a turn may make: the intake finds the local user through them
// and the set-up reads the cloud key; the summary step takes the turn's key instead of reading it
// again.
constexpr std::int64_t kTurnSettingsReads = 2;

// Each turn's database connections and reads of the user's settings, counted by the database's
// own statistics once the turn's connections have ended, while the connections the server holds
// are watched: the turn's steps run one after the other, each giving its connection
// back before the next takes one, so no connection is ever held over another's whole life (one
// that is, is held while the steps after it work, or while the cloud is asked). The recall runs
// beside the step that reads the history, and takes its connection only once the cloud has
// answered its embedding: answered three seconds late here (some hundred times what that step
// takes), its connection comes after the history's. The history grows by two messages a turn: a
// step that took a connection per message would pass the bound by the last turn.
TEST_F(ChatPipeline, ATurnOpensItsConnectionsOnceForEachStep) {
    cloud_.on_request("POST", "/api/local/embeddings", [](const fakes::RecordedRequest& request) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return fakes::embeddings_for(request);
    });
    serve(ProjectSources{});
    const std::int64_t cid = new_conversation();
    irvo::test::DatabaseWatcher watcher;
    const auto totals = [&] {
        const pqxx::row row = watcher.settled(
            "SELECT (SELECT sessions FROM pg_stat_database WHERE datname = current_database()), "
            "(SELECT seq_scan + COALESCE(idx_scan, 0) FROM pg_stat_user_tables WHERE relname = 'local_settings')",
            "the turn's");
        return TurnCounts{row[0].as<std::int64_t>(), row[1].as<std::int64_t>(), {}};
    };
    std::vector<TurnCounts> turns;
    for (int i = 0; i < 4; ++i) {
        const TurnCounts before = totals();
        StreamReply reply;
        const irvo::test::DatabaseWatcher::Overlaps overlaps = watcher.watch([&] {
            chat({{"message", "Tell me something nice about the sea and its tides"}, {"conversation_id", cid}}, &reply);
        });
        ASSERT_EQ(reply.status, 200) << reply.body;
        const TurnCounts after = totals();
        turns.push_back(
            {after.connections - before.connections, after.settings_reads - before.settings_reads, overlaps});
    }
    // The third turn finds six messages: it stores the first summary and a generated title.
    ASSERT_EQ(storage::list_messages(cid).size(), 8u);
    EXPECT_EQ(run("SELECT title FROM conversations WHERE id = $1", cid)[0][0].as<std::string>(), "Answered.");
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const TurnCounts& turn = turns[i];
        SCOPED_TRACE("turn " + std::to_string(i + 1) + ": " + testing::PrintToString(turn));
        EXPECT_GE(turn.connections, 1);
        EXPECT_LE(turn.connections, i == 2 ? kSummaryTurnSteps : kTurnSteps);
        EXPECT_FALSE(turn.overlaps.one_held_over_another);
        EXPECT_LE(turn.settings_reads, kTurnSettingsReads);
    }
}

}  // namespace
}  // namespace irvo::chat::test
