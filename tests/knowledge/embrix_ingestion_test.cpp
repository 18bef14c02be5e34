// Project files through the running server: an upload is registered and ingested in the
// background, and a project turn's cloud request carries the file's chunks and the project
// summary snippet.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/projects/docx_body.h"
#include "tests/projects/project_app.h"
#include "tests/support/database_watcher.h"
#include "tests/support/file_text.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/run_together.h"
#include "tests/support/temp_folder.h"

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
    const StreamReply reply =
        chat({{"message", "What does budget.txt say about the budget?"}, {"conversation_id", cid}});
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
        "--- budget.txt:0-" +
        std::to_string(trim(notes).size()) + " (score: 2.00) ---\n" + trim(notes);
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
    scope.exec(
        "INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
        "VALUES ($1, $2, $3, 'x', 'cached')",
        registered, project, user_id_);
    scope.commit();
    ASSERT_EQ(http_test::call(port_, "DELETE", archive_path + "/files/" + std::to_string(file_id)).status, 200);
    EXPECT_TRUE(registration(project, "plan.md").empty());
    for (const char* table : {"project_file_extracts", "project_file_summaries"}) {
        EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table +
                        " WHERE project_file_id = " + std::to_string(registered)),
                  0)
            << table;
    }
    EXPECT_EQ(count("SELECT count(*) FROM project_file_chunks WHERE project_file_id = " + std::to_string(registered)),
              0);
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

// A delete and a new upload of the same name, sent at once, end with the file listed and ingested
// as its new version, or gone whole: never listed without its registration. Decided without a
// restart, each round.
TEST_F(EmbrixIngestion, AReuploadRacingADeleteOfTheSameNameLeavesTheFileIngestedOrGone) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    const std::string files_path = "/api/projects/" + std::to_string(project) + "/files";
    for (int round = 0; round < 10; ++round) {
        const std::string first = "round " + std::to_string(round) + " first version";
        const std::string second = "round " + std::to_string(round) + " second version";
        const std::int64_t file_id = upload(project, "race.txt", first);
        ASSERT_TRUE(eventually([&] { return embedded_chunks(project, "race.txt") == std::vector<std::string>{first}; }))
            << log();
        const std::vector<std::string> failures = irvo::test::run_together(2, [&](int i) {
            const http_test::Reply reply =
                i == 0 ? http_test::call(port_, "DELETE", files_path + "/" + std::to_string(file_id))
                       : projects::test::post_file(port_, files_path, "race.txt", second);
            if (reply.status != 200) throw std::runtime_error(std::to_string(reply.status) + " " + reply.body);
        });
        EXPECT_EQ(failures, (std::vector<std::string>{"", ""})) << "round " << round;
        const Json listed = http_test::call(port_, "GET", files_path).json().at("files");
        if (listed.empty()) {
            EXPECT_TRUE(registration(project, "race.txt").empty()) << "round " << round << "\n" << log();
            continue;
        }
        ASSERT_EQ(listed.size(), 1U) << listed;
        EXPECT_TRUE(eventually(
            [&] { return embedded_chunks(project, "race.txt") == std::vector<std::string>{second}; },
            std::chrono::seconds(30)))
            << "round " << round << ": " << registration(project, "race.txt").size() << " registrations\n"
            << log();
    }
}

// Archiving a project while its files are being ingested leaves each of them ingested at the
// folder it moved to, or shown failed and tried again: none is left without chunks and shown as
// normal. Decided without a restart, each round.
TEST_F(EmbrixIngestion, ArchivingWhileFilesAreIngestedLeavesEachIngestedOrShownFailed) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (int round = 0; round < 4; ++round) {
        const std::int64_t project = new_project();
        std::vector<std::string> names;
        for (int i = 0; i < 6; ++i) {
            names.push_back("f" + std::to_string(i) + ".txt");
            upload(project, names.back(), "round " + std::to_string(round) + " file " + std::to_string(i));
        }
        ASSERT_EQ(http_test::call(port_, "DELETE", "/api/projects/" + std::to_string(project)).status, 200);
        for (int i = 0; i < 6; ++i) {
            const std::string text = "round " + std::to_string(round) + " file " + std::to_string(i);
            const auto settled = [&] {
                if (embedded_chunks(project, names[i]) == std::vector<std::string>{text}) return true;
                const Json listed =
                    http_test::call(port_, "GET", "/api/projects/" + std::to_string(project) + "/files").json();
                for (const Json& file : listed.at("files")) {
                    if (file.at("filename") == names[i]) return file.at("metadata").contains("ingestion");
                }
                return false;
            };
            EXPECT_TRUE(eventually(settled, std::chrono::seconds(30)))
                << "round " << round << ", " << names[i] << "\n"
                << log();
        }
    }
}

// Each project question brings the project summary up to date with one cloud request, and takes the
// summary of each file from its cache: a file is summarized once per content, again only after
// a changed version of it was uploaded.
TEST_F(EmbrixIngestion, ProjectQuestionsSummarizeEachFileContentOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    upload(project, "budget.txt", "The budget is 40 units.");
    upload(project, "tools.md", "A spade and a rake.");
    ASSERT_TRUE(eventually([&] {
        return !embedded_chunks(project, "budget.txt").empty() && !embedded_chunks(project, "tools.md").empty();
    })) << log();
    const std::int64_t cid = new_conversation(Json{{"title", "Plan"}, {"project_id", project}});
    const auto ask = [&] {
        const StreamReply reply =
            chat({{"message", "What does budget.txt say about the budget?"}, {"conversation_id", cid}});
        ASSERT_EQ(reply.status, 200) << reply.body;
    };
    // The extracts the file summary requests sent, in order, and the count of project summary requests.
    const auto summarized = [&] {
        std::vector<std::string> files;
        for (const fakes::RecordedRequest& request : requests_to("/api/local/chat")) {
            if (!is_file_summary(request)) continue;
            const std::string text = message_texts(request);
            const std::size_t at = text.find("[FILE_EXTRACT]\n");
            files.push_back(at == std::string::npos ? text : trim(text.substr(at + 15)));
        }
        return files;
    };
    const auto project_summaries = [&] {
        const std::vector<fakes::RecordedRequest> requests = requests_to("/api/local/chat");
        return std::count_if(requests.begin(), requests.end(), is_project_summary);
    };

    ASSERT_NO_FATAL_FAILURE(ask());
    ASSERT_NO_FATAL_FAILURE(ask());
    std::vector<std::string> files = summarized();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"A spade and a rake.", "The budget is 40 units."}));
    EXPECT_EQ(project_summaries(), 2);

    upload(project, "tools.md", "A spade, a rake and a hoe.");
    ASSERT_TRUE(eventually([&] {
        return embedded_chunks(project, "tools.md") == std::vector<std::string>{"A spade, a rake and a hoe."};
    })) << log();
    ASSERT_NO_FATAL_FAILURE(ask());
    files = summarized();
    ASSERT_EQ(files.size(), 3U);
    EXPECT_EQ(files[2], "A spade, a rake and a hoe.");
    EXPECT_EQ(project_summaries(), 3);
}

// Every text of every embedding request so far, in order.
std::vector<std::string> embedded_texts(const std::vector<fakes::RecordedRequest>& requests) {
    std::vector<std::string> texts;
    for (const fakes::RecordedRequest& request : requests) {
        const Json body = parse_json(request.body);
        for (const Json& text : body.at("texts")) texts.push_back(text.get<std::string>());
    }
    return texts;
}

// Each kind of upload through the running server: the text its index row holds, the chunks its
// ingestion stored, and the texts the embeddings route received for it. Binary files, photos and
// archives among them, give no text and are never sent; audio is kept as media only.
TEST_F(EmbrixIngestion, EachKindOfUploadGivesItsTextChunksAndEmbeddingRequests) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    irvo::test::TempFolder folder;
    irvo::test::write_text_pdf(folder.path() / "two.pdf", {"Page one", "Page two"});
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    jpeg += std::string("\0\x10JFIF\0", 7);
    for (int i = 0; jpeg.size() < 512 * 1024; ++i) jpeg += static_cast<char>((i * 131 + 7) % 256);
    std::string binary(
        "\x7F"
        "ELF\x02\x01\x01",
        7);
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
    const std::string sheet_text = "=== Sheet: Prices ===\nItem 12.5";
    const struct {
        std::string name, bytes;
        std::string index_type, index_text;
        std::vector<std::string> chunks;  // also what the embeddings route received
        bool registered = true;
    } cases[] = {
        {"prices.xlsx",
         irvo::test::xlsx_package({{"Prices", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Item</t></is></c>)"
                                              R"(<c r="B1"><v>12.5</v></c></row>)"}}),
         "xlsx",
         "=== Sheet: Prices ===\nItem\t12.5",
         {sheet_text}},
        {"table.csv",
         "name,\"city, state\"\r\nAnn,\"Paris, TX\"\r\n",
         "csv",
         "name\tcity, state\nAnn\tParis, TX",
         {"name city, state\nAnn Paris, TX"}},
        {"report.docx",
         projects::test::sample_docx(),
         "docx",
         "Intro\n\n Body \n\nA | B",
         {"Intro\n\n Body \n\nA | B"}},
        {"two.pdf",
         irvo::test::read_file(folder.path() / "two.pdf"),
         "pdf",
         "Page one\nPage two\n",
         {"Page one\n\fPage two"}},
        {"notes.txt", "garden notes\r\n", "text", "garden notes\n", {"garden notes"}},
        {"photo.jpg", jpeg, "binary", "", {}},
        {"archive.zip", irvo::test::xlsx_package({{"S", ""}}), "binary", "", {}},
        {"program", binary, "binary", "", {}},
        {"song.mp3", "ID3\x03\0\0\0\0\x0f\x76 sound", "media", "", {}, false},
    };
    std::vector<std::string> expected_sent;
    for (const auto& c : cases) {
        const std::int64_t id = upload(project, c.name, c.bytes);
        const Json file =
            http_test::call(port_, "GET", "/api/projects/" + std::to_string(project) + "/files/" + std::to_string(id))
                .json()
                .at("file");
        EXPECT_EQ(file.at("extracted_text"), c.index_text) << c.name;
        EXPECT_EQ(file.at("metadata").value("type", ""), c.index_type) << c.name;
        EXPECT_FALSE(file.at("metadata").contains("warning")) << c.name;
        EXPECT_EQ(registration(project, c.name).size(), c.registered ? 1U : 0U) << c.name;
        for (const std::string& chunk : c.chunks) {
            // The text as it is sent: control characters (the PDF's page break) left out.
            std::string sent;
            for (const char ch : chunk)
                if (ch != '\f') sent += ch;
            expected_sent.push_back(sent);
        }
    }
    ASSERT_TRUE(eventually([&] {
        return count(
                   "SELECT count(*) FROM project_files f JOIN project_file_extracts x ON x.project_file_id = f.id "
                   "AND x.sha256 = f.sha256") == 8;
    })) << log();
    for (const auto& c : cases) {
        EXPECT_EQ(embedded_chunks(project, c.name), c.chunks) << c.name;
    }
    // Binary files: an empty extract that says why, and no chunk.
    storage::DbScope scope = storage::db();
    for (const pqxx::row& row :
         scope.exec("SELECT f.filename, x.extracted_text, x.meta->>'source', x.meta->>'note' "
                    "FROM project_files f JOIN project_file_extracts x ON x.project_file_id = f.id "
                    "WHERE x.meta->>'source' = 'binary' ORDER BY f.filename")) {
        EXPECT_EQ(row[1].as<std::string>(), "") << row[0].as<std::string>();
        EXPECT_EQ(row[3].as<std::string>(), std::string(services::kBinaryNote));
    }
    EXPECT_EQ(scope.exec("SELECT count(*) FROM project_file_extracts WHERE meta->>'source' = 'binary'")[0][0].as<int>(),
              3);
    std::vector<std::string> sent = embedded_texts(requests_to("/api/local/embeddings"));
    std::sort(sent.begin(), sent.end());
    std::sort(expected_sent.begin(), expected_sent.end());
    EXPECT_EQ(sent, expected_sent);
}

// A copy of the program whose text-layer program, beside it as the server looks for it, notes
// each run in a file and then runs the real one. The back end and its data are links to this
// build's.
class CountedTextLayer {
public:
    CountedTextLayer() {
        const fs::path build(IRVO_BINARY_DIR);
        fs::copy_file(build / "embrix", program());
        for (const char* name : {"libtarvel.so", "packs", "templates", "data"}) {
            if (fs::exists(build / name)) fs::create_symlink(build / name, install_.path() / name);
        }
        const fs::path script = install_.path() / "pdf_text_layer";
        irvo::test::write_file(script, "#!/bin/sh\necho \"$2\" >> '" + runs_file().string() + "'\nexec '" +
                                           (build / "pdf_text_layer").string() + "' \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    fs::path program() const { return install_.path() / "embrix"; }

    // The PDFs read so far, one per run.
    std::vector<std::string> runs() const {
        return fs::exists(runs_file()) ? splitlines(irvo::test::read_file(runs_file())) : std::vector<std::string>{};
    }

private:
    fs::path runs_file() const { return runs_.path() / "runs"; }

    irvo::test::TempFolder install_;
    irvo::test::TempFolder runs_;
};

// A PDF upload reads the text layer once: the upload route reads it and the ingestion of the same
// bytes takes that text. A changed file uploaded under the same name is read once more.
TEST_F(EmbrixIngestion, APdfUploadRunsTheTextLayerOnce) {
    const CountedTextLayer layer;
    embrix_program_ = layer.program();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    irvo::test::TempFolder folder;
    const struct {
        std::vector<std::string> pages;
        std::string chunk;
    } versions[] = {{{"Page one", "Page two"}, "Page one\n\fPage two"}, {{"Changed page"}, "Changed page"}};
    std::size_t uploads = 0;
    for (const auto& version : versions) {
        irvo::test::write_text_pdf(folder.path() / "report.pdf", version.pages);
        upload(project, "report.pdf", irvo::test::read_file(folder.path() / "report.pdf"));
        ++uploads;
        ASSERT_TRUE(eventually([&] {
            return embedded_chunks(project, "report.pdf") == std::vector<std::string>{version.chunk};
        })) << log();
        EXPECT_EQ(layer.runs().size(), uploads) << log();
    }
}

TEST_F(EmbrixIngestion, AFailedIngestionWaitsForItsRetryAndAStartTakesUpWhatIsDue) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    embeddings_fail_ = true;
    upload(project, "a.txt", "alpha notes");
    ASSERT_TRUE(eventually([&] {
        return logged("[PROJECT INGEST] a.txt: attempt 1 of 4 failed, tried again in 30 s");
    })) << log();
    EXPECT_TRUE(embedded_chunks(project, "a.txt").empty());
    const auto listed = [&](const std::string& name) {
        const Json listing =
            http_test::call(port_, "GET", "/api/projects/" + std::to_string(project) + "/files").json();
        for (const Json& file : listing.at("files")) {
            if (file.at("filename") != name || !file.at("metadata").contains("ingestion")) continue;
            const Json& ingestion = file.at("metadata").at("ingestion");
            return ingestion.at("status").get<std::string>() + " " +
                   std::to_string(ingestion.at("attempts").get<int>()) + " " + ingestion.at("error").get<std::string>();
        }
        return std::string();
    };
    EXPECT_EQ(listed("a.txt"), "retrying 1 1 of 1 chunks without embedding");

    // The cloud is back: the next upload is ingested; the failed file waits for its retry.
    embeddings_fail_ = false;
    upload(project, "b.txt", "beta notes");
    ASSERT_TRUE(eventually([&] { return !embedded_chunks(project, "b.txt").empty(); })) << log();
    const std::vector<std::string> sent = embedded_texts(requests_to("/api/local/embeddings"));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "alpha notes"), 1);

    // Its wait is over by the next start, which takes it up, together with uploads made before
    // registration existed (an index row alone) and without a registration whose upload is gone.
    program_.reset();
    {
        storage::DbScope scope = storage::db();
        scope.exec(
            "UPDATE project_files SET ingest_retry_at = LOCALTIMESTAMP - interval '1 second' WHERE filename = 'a.txt'");
        scope.exec("DELETE FROM project_file_index WHERE project_id = $1 AND path = '/b.txt'", project);
        scope.commit();
    }
    services::index_project_file(storage::db, user_id_, ProjectId{project}, "old.md", "delta notes from before");
    {
        // A photo that an older index read as text: replacement characters for its bytes.
        std::string junk;
        for (int i = 0; i < 300; ++i) junk += i % 3 == 0 ? "\xEF\xBF\xBD\xEF\xBF\xBD" : "JFIF";
        storage::DbScope scope = storage::db();
        scope.exec(
            "INSERT INTO project_file_index (project_id, user_id, path, filename, file_type, size_bytes, "
            "sha256, extracted_text, metadata) VALUES ($1, $2, '/old.jpg', 'old.jpg', 'jpg', 900, 'x', $3, "
            "'{\"warning\": \"Unknown extension .jpg, treated as text\"}')",
            project, user_id_, junk);
        scope.commit();
    }
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] {
        return !embedded_chunks(project, "a.txt").empty() && !embedded_chunks(project, "old.md").empty();
    })) << log();
    EXPECT_TRUE(eventually([&] { return listed("a.txt").empty(); }));
    EXPECT_EQ(registration(project, "old.md")[0][1].as<std::string>(),
              (projects_root() / std::to_string(project) / "index" / "extracted" / "old.md.txt").string());
    EXPECT_TRUE(registration(project, "b.txt").empty());
    EXPECT_TRUE(registration(project, "old.jpg").empty());
    EXPECT_FALSE(fs::exists(projects_root() / std::to_string(project) / "index" / "b.txt"));
    EXPECT_TRUE(eventually([&] {
        return logged("[PROJECT INGEST] start-up: 1 forgotten, 1 registered from the index, 2 queued");
    })) << log();
}

// A second server on a port that is taken starts no ingestion: it neither registers nor embeds
// anything beside the running one, and ends at once.
TEST_F(EmbrixIngestion, ASecondServerOnATakenPortIngestsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    upload(project, "first.txt", "first notes");
    ASSERT_TRUE(eventually([&] { return !embedded_chunks(project, "first.txt").empty(); })) << log();
    // Work that a start would take up: an upload with only its index row.
    services::index_project_file(storage::db, user_id_, ProjectId{project}, "old.md", "delta notes from before");
    const std::size_t requests_before = requests_to("/api/local/embeddings").size();

    irvo::test::TempFolder second_logs;
    irvo::test::RunningProgram second(std::filesystem::path(IRVO_BINARY_DIR) / "embrix",
                                      {{"HOME", home_.path().string()},
                                       {"IRVO_PORT", std::to_string(port_)},
                                       {"IRVO_LOCAL_PACK", "general"},
                                       {"IRVO_CLOUD_BASE_URL", cloud_.base_url()}},
                                      second_logs.path() / "embrix.log");
    const std::optional<int> status = second.exit_status(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << second.log();
    EXPECT_NE(*status, 0);
    EXPECT_NE(second.log().find("Cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos)
        << second.log();
    EXPECT_EQ(second.log().find("[PROJECT INGEST]"), std::string::npos) << second.log();
    EXPECT_TRUE(registration(project, "old.md").empty());
    EXPECT_EQ(requests_to("/api/local/embeddings").size(), requests_before);
}

// The database connections of one small text upload, counted by the database's own statistics
// once they have all ended: at most one for each step that needs the database, never one per row.
// The upload route uses one; its background ingestion reads the file's registration on one and,
// once the text and its embeddings are made, stores its rows and clears any earlier failure on
// another. An upload that replaces a file (whose old rows go) keeps the same bound as a first one.
TEST_F(EmbrixIngestion, AnUploadAndItsIngestionOpenTheirConnectionsOnceForEachStep) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t project = new_project();
    irvo::test::DatabaseWatcher watcher;
    const auto sessions = [&] { return watcher.settled_sessions("the upload's"); };
    // How many ingestions the log has reported.
    const auto ingestions = [&] {
        const std::string text = log();
        std::size_t found = 0;
        for (std::size_t at = text.find("[PROJECT INGEST] "); at != std::string::npos;
             at = text.find("[PROJECT INGEST] ", at + 1)) {
            ++found;
        }
        return found;
    };
    std::vector<std::int64_t> opened;
    for (const char* name : {"notes.txt", "plan.txt", "notes.txt"}) {
        const std::int64_t before = sessions();
        const std::size_t reported = ingestions();
        upload(project, name, std::string("Notes on the garden, kept in ") + name + ".\n");
        ASSERT_TRUE(eventually([&] { return ingestions() > reported; })) << log();
        EXPECT_TRUE(logged(std::string("[PROJECT INGEST] ") + name + ": 1 chunks, ")) << log();
        opened.push_back(sessions() - before);
    }
    EXPECT_EQ(embedded_chunks(project, "notes.txt"),
              std::vector<std::string>{"Notes on the garden, kept in notes.txt."});
    constexpr std::int64_t kUploadSteps = 3;
    for (const std::int64_t connections : opened) {
        EXPECT_GE(connections, 1);
        EXPECT_LE(connections, kUploadSteps) << testing::PrintToString(opened);
    }
}

}  // namespace
}  // namespace irvo::knowledge::test
