// Project files through the running server: an upload is registered and ingested in the
// background, and a project turn's cloud request carries the file's chunks and the project
// summary snippet.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "tarvel/storage/storage.h"
#include "common/text/text.h"
#include "embrix/services/services.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/projects/project_app.h"
#include "tests/support/file_text.h"

namespace irvo::knowledge::test {
namespace {

namespace fs = std::filesystem;
using chat::test::EmbrixChat;
using chat::test::StreamReply;
using irvo::test::eventually;

constexpr const char* kFileSummary =
    R"({"file_purpose": "Budget notes for the garden", "key_topics": ["budget"], "important_entities": [], )"
    R"("how_to_use": "Read it", "pitfalls": []})";
constexpr const char* kProjectSummary = R"({"project_purpose": "Plan the garden budget", "file_map": []})";

// The system text of a chat-path request ("" when there is none).
std::string system_text(const fakes::RecordedRequest& request) {
    const std::optional<Json> body = try_parse_json(request.body);
    if (!body || !body->is_object() || !body->contains("messages") || !(*body)["messages"].is_array() ||
        (*body)["messages"].empty() || !(*body)["messages"][0].contains("content") ||
        !(*body)["messages"][0]["content"].is_string()) {
        return "";
    }
    return (*body)["messages"][0]["content"].get<std::string>();
}

// Every message text of a chat-path request, joined by line breaks.
std::string message_texts(const fakes::RecordedRequest& request) {
    std::string texts;
    const std::optional<Json> body = try_parse_json(request.body);
    if (!body || !body->is_object() || !body->contains("messages")) return texts;
    for (const Json& message : (*body)["messages"]) {
        if (message.is_object() && message.contains("content") && message["content"].is_string()) {
            texts += message["content"].get<std::string>() + "\n";
        }
    }
    return texts;
}

bool is_file_summary(const fakes::RecordedRequest& request) {
    return system_text(request).starts_with("Summarize a single project file");
}
bool is_project_summary(const fakes::RecordedRequest& request) {
    return system_text(request).starts_with("Build a project-level summary");
}

class EmbrixIngestion : public EmbrixChat {
protected:
    void SetUp() override {
        EmbrixChat::SetUp();
        cloud_.on_request("POST", "/api/local/embeddings", [this](const fakes::RecordedRequest& request) {
            if (embeddings_fail_) return fakes::json_reply(500, R"({"detail":"embeddings down"})");
            return fakes::embeddings_for(request);
        });
    }

    fakes::FakeReply turn_reply_for(const fakes::RecordedRequest& request) override {
        if (is_file_summary(request)) return fakes::chat_reply(kFileSummary);
        if (is_project_summary(request)) return fakes::chat_reply(kProjectSummary);
        return EmbrixChat::turn_reply_for(request);
    }

    fs::path projects_root() const { return home_.path() / "Library" / "Application Support" / "Irvo" / "projects"; }

    std::int64_t new_project() {
        const http_test::Reply reply = http_test::call(port_, "POST", "/api/projects", R"({"name":"Garden"})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("project").at("id").get<std::int64_t>();
    }

    std::int64_t upload(std::int64_t project_id, const std::string& name, const std::string& bytes) {
        const http_test::Reply reply =
            projects::test::post_file(port_, "/api/projects/" + std::to_string(project_id) + "/files", name, bytes);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? reply.json().at("file").at("id").get<std::int64_t>() : 0;
    }

    // The registration of `filename` in the project: id, stored_path, sha256 (empty when none).
    pqxx::result registration(std::int64_t project_id, const std::string& filename) const {
        storage::DbScope scope = storage::db();
        return scope.exec("SELECT id, stored_path, sha256 FROM project_files WHERE project_id = $1 AND filename = $2",
                          project_id, filename);
    }

    // Chunk texts of the registered file with an embedding that is not all zeros, in order.
    std::vector<std::string> embedded_chunks(std::int64_t project_id, const std::string& filename) const {
        storage::DbScope scope = storage::db();
        std::vector<std::string> texts;
        for (const pqxx::row& row : scope.exec(
                 "SELECT c.chunk_text FROM project_file_chunks c JOIN project_files f ON f.id = c.project_file_id "
                 "JOIN project_file_chunk_embeddings e ON e.chunk_id = c.id "
                 "WHERE f.project_id = $1 AND f.filename = $2 AND (e.embedding <#> e.embedding) < 0 "
                 "ORDER BY c.chunk_index",
                 project_id, filename)) {
            texts.push_back(row[0].as<std::string>());
        }
        return texts;
    }

    std::int64_t count(const std::string& sql) const {
        storage::DbScope scope = storage::db();
        return scope.exec(sql)[0][0].as<std::int64_t>();
    }

    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

    std::atomic<bool> embeddings_fail_{false};
};

TEST_F(EmbrixIngestion, AnUploadIsIngestedAndAProjectTurnGetsItsChunksAndTheSnippet) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    const std::string notes = "Garden plan.\nThe budget is 40 units for seeds and 12 units for tools.\n";
    upload(project, "budget.txt", notes);

    // Registered with its bytes on disk, and ingested in the background.
    const pqxx::result row = registration(project, "budget.txt");
    ASSERT_EQ(row.size(), 1U);
    const fs::path copy = projects_root() / std::to_string(project) / "index" / "budget.txt";
    EXPECT_EQ(row[0][1].as<std::string>(), copy.string());
    EXPECT_EQ(irvo::test::read_file(copy), notes);
    ASSERT_TRUE(eventually([&] { return !embedded_chunks(project, "budget.txt").empty(); })) << log();
    EXPECT_EQ(embedded_chunks(project, "budget.txt"), std::vector<std::string>{trim(notes)});
    EXPECT_TRUE(eventually([&] { return logged("[PROJECT INGEST] budget.txt: 1 chunks, "); })) << log();
    // No summary is made on upload.
    for (const fakes::RecordedRequest& request : requests_to("/api/local/chat")) {
        EXPECT_FALSE(is_file_summary(request) || is_project_summary(request)) << request.body;
    }

    const std::int64_t cid = new_conversation(Json{{"title", "Plan"}, {"project_id", project}});
    const StreamReply reply = chat({{"message", "What does budget.txt say about the budget?"}, {"conversation_id", cid}});
    ASSERT_EQ(reply.status, 200) << reply.body;

    // The summaries were made for this turn, the file's first.
    std::vector<std::string> kinds;
    for (const fakes::RecordedRequest& request : requests_to("/api/local/chat")) {
        if (is_file_summary(request)) kinds.push_back("file");
        if (is_project_summary(request)) kinds.push_back("project");
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"file", "project"}));

    std::vector<fakes::RecordedRequest> turns = turn_calls();
    std::erase_if(turns, [](const fakes::RecordedRequest& request) {
        return is_file_summary(request) || is_project_summary(request);
    });
    ASSERT_EQ(turns.size(), 1U);
    const std::string sent = message_texts(turns[0]);
    const std::string expected_context =
        "[Project Context]\n"
        "[PROJECT_SUMMARY]\nPlan the garden budget\n\n"
        "[PROJECT_FILE]\n- budget.txt: Budget notes for the garden\n\n"
        "[PROJECT_FILES]\n- budget.txt: Budget notes for the garden\n\n"
        "[PROJECT FILES - 1 relevant chunks]\n\n"
        "--- budget.txt:0-" + std::to_string(trim(notes).size()) + " (score: 2.00) ---\n" + trim(notes);
    EXPECT_NE(sent.find(expected_context), std::string::npos) << sent;
}

TEST_F(EmbrixIngestion, ReuploadReplacesDeleteForgetsAndArchiveKeepsTheCopiesFound) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    upload(project, "plan.md", "first version of the plan");
    ASSERT_TRUE(eventually([&] { return !embedded_chunks(project, "plan.md").empty(); })) << log();
    const std::int64_t registered = registration(project, "plan.md")[0][0].as<std::int64_t>();

    // The same name again: the same registration, its chunks replaced.
    const std::int64_t file_id = upload(project, "plan.md", "second version of the plan");
    ASSERT_TRUE(eventually([&] {
        return embedded_chunks(project, "plan.md") == std::vector<std::string>{"second version of the plan"};
    })) << log();
    const pqxx::result row = registration(project, "plan.md");
    ASSERT_EQ(row.size(), 1U);
    EXPECT_EQ(row[0][0].as<std::int64_t>(), registered);
    EXPECT_EQ(row[0][2].as<std::string>(), services::compute_sha256("second version of the plan"));
    EXPECT_EQ(count("SELECT count(*) FROM project_file_chunks"), 1);

    // Archive and restore: the copy moves with the project folder and stays found.
    const std::string archive_path = "/api/projects/" + std::to_string(project);
    ASSERT_EQ(http_test::call(port_, "DELETE", archive_path).status, 200);
    const fs::path archived = projects_root() / "archived" / std::to_string(project) / "index" / "plan.md";
    EXPECT_EQ(registration(project, "plan.md")[0][1].as<std::string>(), archived.string());
    EXPECT_TRUE(fs::exists(archived));
    upload(project, "later.txt", "uploaded while archived");
    EXPECT_EQ(registration(project, "later.txt")[0][1].as<std::string>(),
              (archived.parent_path() / "later.txt").string());
    ASSERT_TRUE(eventually([&] { return !embedded_chunks(project, "later.txt").empty(); })) << log();
    ASSERT_EQ(http_test::call(port_, "POST", archive_path + "/unarchive").status, 200);
    const fs::path restored = projects_root() / std::to_string(project) / "index";
    EXPECT_EQ(registration(project, "plan.md")[0][1].as<std::string>(), (restored / "plan.md").string());
    EXPECT_EQ(registration(project, "later.txt")[0][1].as<std::string>(), (restored / "later.txt").string());
    EXPECT_TRUE(fs::exists(restored / "later.txt"));

    // Delete: the registration, its extract, chunks, embeddings, summary and copy go.
    storage::DbScope scope = storage::db();
    scope.exec("INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
               "VALUES ($1, $2, $3, 'x', 'cached')",
               registered, project, user_id_);
    scope.commit();
    ASSERT_EQ(http_test::call(port_, "DELETE", archive_path + "/files/" + std::to_string(file_id)).status, 200);
    EXPECT_TRUE(registration(project, "plan.md").empty());
    for (const char* table : {"project_file_extracts", "project_file_summaries"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table + " WHERE project_file_id = " +
                        std::to_string(registered)),
                  0)
            << table;
    }
    EXPECT_EQ(count("SELECT count(*) FROM project_file_chunks WHERE project_file_id = " + std::to_string(registered)), 0);
    EXPECT_FALSE(fs::exists(restored / "plan.md"));
    EXPECT_EQ(count("SELECT count(*) FROM project_file_chunk_embeddings"), 1);  // later.txt's

    // Uploaded again after its delete: registered and ingested anew.
    upload(project, "plan.md", "third version of the plan");
    ASSERT_TRUE(eventually([&] {
        return embedded_chunks(project, "plan.md") == std::vector<std::string>{"third version of the plan"};
    })) << log();
    // Audio and video are kept as media only.
    upload(project, "song.mp3", "ID3 sound");
    EXPECT_TRUE(registration(project, "song.mp3").empty());
}

TEST_F(EmbrixIngestion, AFailedEmbeddingIsRetriedOnTheNextUploadAndAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    embeddings_fail_ = true;
    upload(project, "a.txt", "alpha notes");
    ASSERT_TRUE(eventually([&] { return logged("[PROJECT INGEST] a.txt: 1 of 1 chunks without embedding, tried again later"); }))
        << log();
    EXPECT_TRUE(embedded_chunks(project, "a.txt").empty());

    // The cloud is back: the next upload takes the failed file along.
    embeddings_fail_ = false;
    upload(project, "b.txt", "beta notes");
    ASSERT_TRUE(eventually([&] {
        return !embedded_chunks(project, "a.txt").empty() && !embedded_chunks(project, "b.txt").empty();
    })) << log();
    EXPECT_EQ(count("SELECT count(*) FROM project_file_extracts WHERE jsonb_exists(meta, 'embeddings_missing')"), 0);

    // A failure that no upload follows is taken up by the next start, together with uploads made
    // before registration existed (an index row alone) and without a registration whose upload is gone.
    embeddings_fail_ = true;
    upload(project, "c.txt", "gamma notes");
    ASSERT_TRUE(eventually([&] { return logged("[PROJECT INGEST] c.txt: 1 of 1 chunks without embedding"); })) << log();
    program_.reset();
    embeddings_fail_ = false;
    services::index_project_file(storage::db, project, user_id_, "old.md", "delta notes from before");
    {
        storage::DbScope scope = storage::db();
        scope.exec("DELETE FROM project_file_index WHERE project_id = $1 AND path = '/b.txt'", project);
        scope.commit();
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] {
        return !embedded_chunks(project, "c.txt").empty() && !embedded_chunks(project, "old.md").empty();
    })) << log();
    EXPECT_EQ(registration(project, "old.md")[0][1].as<std::string>(),
              (projects_root() / std::to_string(project) / "index" / "extracted" / "old.md.txt").string());
    EXPECT_TRUE(registration(project, "b.txt").empty());
    EXPECT_FALSE(fs::exists(projects_root() / std::to_string(project) / "index" / "b.txt"));
    EXPECT_TRUE(eventually([&] { return logged("[PROJECT INGEST] start-up: 1 forgotten, 1 registered from the index, 2 queued"); }))
        << log();
}

}  // namespace
}  // namespace irvo::knowledge::test
