#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/sha256/sha256.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tarvel/knowledge/uncalled/uncalled.h"
#include "tarvel/projects/projects.h"
#include "tests/knowledge/knowledge_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/stdout_capture.h"

namespace irvo::knowledge::test {
namespace {

class ProjectFileIngestionTest : public KnowledgeTest {
protected:
    void use_projects_root() {
        core::Settings settings = core::settings();
        settings.PROJECTS_ROOT = folder_.path() / "projects";
        core::install_settings(settings);
        std::filesystem::create_directories(settings.PROJECTS_ROOT);
    }

    // Uploads `bytes` as `name`: the index row, then the registration; answers its id.
    std::int64_t upload(const std::string& name, const std::string& bytes) {
        services::index_project_file(storage::db, user_id_, ProjectId{project_id_}, name, bytes);
        return register_project_file(user_id_, ProjectId{project_id_}, name, bytes);
    }

    // The "ingestion" record of the file's index row as the project's file listing shows it:
    // "<status> <attempts> <error>", or "" without one.
    std::string listed_ingestion(const std::string& name) const {
        for (const Json& file : services::list_project_files(storage::db, user_id_, ProjectId{project_id_})) {
            if (file.at("filename") != name || !file.at("metadata").contains("ingestion")) continue;
            const Json& ingestion = file.at("metadata").at("ingestion");
            return ingestion.at("status").get<std::string>() + " " +
                   std::to_string(ingestion.at("attempts").get<int>()) + " " + ingestion.at("error").get<std::string>();
        }
        return "";
    }
};

TEST_F(ProjectFileIngestionTest, AFileOutsideTheProjectFoldersOrNoLongerRegisteredIsNotIngested) {
    use_projects_root();
    const std::filesystem::path outside = write_file("secret.txt", "not a project file");
    const std::int64_t file_id = add_file("secret.txt");
    run("UPDATE project_files SET stored_path = $1 WHERE id = $2", outside.string(), file_id);

    std::optional<std::string> failure;
    const std::vector<std::string> lines =
        printed_lines([&] { failure = ProjectFileIngestion::ingest_registered_file(file_id); });
    EXPECT_EQ(failure, "runtime_error('its copy lies outside the project and upload folders')");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[PROJECT FILES] skipped a stored path outside the project and upload folders: " + outside.string(),
                  "[PROJECT INGEST] failed: secret.txt runtime_error('its copy lies outside the project and "
                  "upload folders')"}));
    EXPECT_EQ(count("SELECT count(*) FROM project_file_extracts WHERE project_file_id = $1", file_id), 0);
    EXPECT_TRUE(cloud_.requests().empty());

    run("DELETE FROM project_files WHERE id = $1", file_id);
    EXPECT_TRUE(printed_lines([&] { failure = ProjectFileIngestion::ingest_registered_file(file_id); }).empty());
    EXPECT_FALSE(failure);
}

// A file whose ingestion keeps failing is tried a bounded number of times, then left failed and
// shown so in the file listing, until it is uploaded again; another upload or a start does not
// take it up again.
TEST_F(ProjectFileIngestionTest, AFailingFileIsTriedABoundedNumberOfTimesThenLeftFailed) {
    use_projects_root();
    cloud_.on("POST", "/api/local/embeddings", reply(500, R"({"detail": "down"})"));
    const std::int64_t failing = upload("a.txt", "alpha notes");
    const IngestionRetry retry{3, std::chrono::milliseconds(1)};
    const auto failures = [&] {
        return column(
            "SELECT ingest_failures::text || ' ' || COALESCE(ingest_error, '') || ' ' || "
            "(ingest_retry_at IS NULL)::text FROM project_files WHERE id = $1",
            failing);
    };
    printed_lines([&] {
        ProjectFileIngestion ingestion;
        ingestion.start(1, false, retry);
        ingestion.queue(failing);
        ASSERT_TRUE(irvo::test::eventually([&] { return listed_ingestion("a.txt").starts_with("failed "); }));
        ingestion.wait_until_idle();
    });
    EXPECT_EQ(failures(), std::vector<std::string>{"3 1 of 1 chunks without embedding true"});
    EXPECT_EQ(listed_ingestion("a.txt"), "failed 3 1 of 1 chunks without embedding");
    EXPECT_EQ(bodies("/api/local/embeddings").size(), 3u);

    // The cloud is back: another upload and a start ingest the others, not the failed file.
    embed_every_text_as(unit(1));
    cloud_.clear_requests();
    const std::int64_t other = upload("b.txt", "beta notes");
    printed_lines([&] {
        ProjectFileIngestion ingestion;
        ingestion.start(1, true, retry);
        ingestion.queue(other);
        ASSERT_TRUE(irvo::test::eventually(
            [&] { return count("SELECT count(*) FROM project_file_chunks WHERE project_file_id = $1", other) == 1; }));
        ingestion.wait_until_idle();
    });
    // The start-up pass lists the new upload too, while its queued ingestion waits or runs or
    // after it ended: it is embedded once all the same.
    EXPECT_EQ(embedding_requests(), (std::vector<std::vector<std::string>>{{"beta notes"}}));
    EXPECT_EQ(failures(), std::vector<std::string>{"3 1 of 1 chunks without embedding true"});

    // Uploaded again, it is tried afresh and its record goes.
    upload("a.txt", "alpha notes, again");
    EXPECT_EQ(failures(), std::vector<std::string>{"0  true"});
    EXPECT_EQ(listed_ingestion("a.txt"), "");
    printed_lines([&] {
        ProjectFileIngestion ingestion;
        ingestion.start(1, false, retry);
        ingestion.queue(failing);
        ASSERT_TRUE(irvo::test::eventually([&] {
            return count("SELECT count(*) FROM project_file_chunks WHERE project_file_id = $1", failing) == 1;
        }));
        ingestion.wait_until_idle();
    });
    EXPECT_EQ(column("SELECT extracted_text FROM project_file_extracts WHERE project_file_id = $1", failing),
              std::vector<std::string>{"alpha notes, again"});

    // The same bytes uploaded once more are ingested once more (an extract that a reader failed
    // to make is mended so).
    cloud_.clear_requests();
    upload("a.txt", "alpha notes, again");
    printed_lines([&] {
        ProjectFileIngestion ingestion;
        ingestion.start(1, false, retry);
        ingestion.queue(failing);
        ASSERT_TRUE(irvo::test::eventually([&] { return !embedding_requests().empty(); }));
        ingestion.wait_until_idle();
    });
    EXPECT_EQ(embedding_requests(), (std::vector<std::vector<std::string>>{{"alpha notes, again"}}));
}

// Each failure waits four times as long as the one before, until the attempts are used up.
TEST_F(ProjectFileIngestionTest, RetriesWaitLongerEachTime) {
    use_projects_root();
    const std::int64_t file = upload("a.txt", "alpha");
    const IngestionRetry retry{4, std::chrono::milliseconds(30000)};
    std::vector<std::optional<std::chrono::milliseconds>> waits;
    printed_lines([&] {
        for (int i = 0; i < 4; ++i) waits.push_back(record_ingestion_failure(file, "down", retry));
    });
    using std::chrono::milliseconds;
    EXPECT_EQ(waits, (std::vector<std::optional<milliseconds>>{milliseconds(30000), milliseconds(120000),
                                                               milliseconds(480000), std::nullopt}));
    EXPECT_EQ(listed_ingestion("a.txt"), "failed 4 down");
}

// A stop abandons the embedding request under way at once (it would wait for its 20 s time-out),
// writes and records nothing of that file, and starts no other.
TEST_F(ProjectFileIngestionTest, StoppingCancelsTheIngestionUnderWay) {
    use_projects_root();
    fakes::FakeReply slow = vectors_reply({unit(1)});
    slow.delay = std::chrono::seconds(30);
    cloud_.on("POST", "/api/local/embeddings", slow);
    const std::int64_t first = upload("a.txt", "alpha notes");
    const std::int64_t second = upload("b.txt", "beta notes");
    ProjectFileIngestion ingestion;
    ingestion.start(1, false);
    ingestion.queue(first);
    ingestion.queue(second);
    ASSERT_TRUE(irvo::test::eventually([&] { return !cloud_.requests().empty(); }));
    irvo::test::StdoutCapture out;
    ingestion.stop();
    // The request under way was cancelled: had the stop waited for its time-out (the reply is held
    // longer), the request would have failed with an error line.
    EXPECT_TRUE(out.lines_starting("ERROR calling cloud embeddings").empty());
    EXPECT_EQ(bodies("/api/local/embeddings").size(), 1u);
    EXPECT_EQ(column("SELECT count(*) FROM project_file_extracts"), std::vector<std::string>{"0"});
    EXPECT_EQ(column("SELECT sum(ingest_failures) FROM project_files"), std::vector<std::string>{"0"});
    (void)second;
}

// An upload whose copy cannot be written (its folder is taken by a file here; a full disk in
// use) is registered all the same, shown as a failed ingestion and tried again after its wait:
// the retry makes its copy from the upload's text and ingests that.
TEST_F(ProjectFileIngestionTest, AnUploadWhoseCopyCannotBeWrittenIsShownFailedAndTriedAgain) {
    use_projects_root();
    embed_every_text_as(unit(1));
    const std::filesystem::path index = core::settings().PROJECTS_ROOT / std::to_string(project_id_) / "index";
    std::filesystem::create_directories(index.parent_path());
    std::ofstream(index) << "in the way";
    services::index_project_file(storage::db, user_id_, ProjectId{project_id_}, "notes.txt", "alpha notes");

    ProjectFileIngestion ingestion;
    ingestion.start(1, false, IngestionRetry{3, std::chrono::hours(1)});
    const std::vector<std::string> lines = printed_lines([&] {
        storage::DbScope scope = storage::db();
        ingestion.register_upload(scope, user_id_, ProjectId{project_id_}, "notes.txt", "alpha notes",
                                  sha256_hex("alpha notes"));
    });
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("[PROJECT INGEST] failed: notes.txt system_error(")) << lines[0];
    EXPECT_EQ(lines[1], "[PROJECT INGEST] notes.txt: attempt 1 of 3 failed, tried again in 3600 s");
    const std::string shown = listed_ingestion("notes.txt");
    EXPECT_TRUE(shown.starts_with("retrying 1 system_error(")) << shown;
    EXPECT_NE(shown.find("Not a directory"), std::string::npos) << shown;
    const std::vector<std::string> ids = column("SELECT id FROM project_files WHERE filename = 'notes.txt'");
    ASSERT_EQ(ids.size(), 1U);

    // Its retry, once the way is clear.
    std::filesystem::remove(index);
    std::optional<std::string> failure;
    printed_lines([&] { failure = ProjectFileIngestion::ingest_registered_file(std::stoll(ids[0])); });
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(column("SELECT chunk_text FROM project_file_chunks WHERE project_file_id = $1", std::stoll(ids[0])),
              std::vector<std::string>{"alpha notes"});
    EXPECT_EQ(listed_ingestion("notes.txt"), "");
    EXPECT_EQ(column("SELECT stored_path FROM project_files WHERE id = $1", std::stoll(ids[0])),
              std::vector<std::string>{(index / "extracted" / "notes.txt.txt").string()});
}

// The project is archived, then restored, each time between the ingestion's hash of its file and
// its read of the text: the file is read again where it went and ingested whole, never stored as
// an empty text taken for its content.
TEST_F(ProjectFileIngestionTest, AFolderMovedWhileItsFileIsReadIsReadAgainWhereItWent) {
    use_projects_root();
    embed_every_text_as(unit(1));
    const std::filesystem::path root = core::settings().PROJECTS_ROOT;
    const std::string name = std::to_string(project_id_);
    const struct {
        std::string move;
        std::function<void()> run;
        std::filesystem::path ends_in;
    } moves[] = {
        {"archive", [&] { projects::api_archive_project(project_id_); }, root / "archived" / name},
        {"restore", [&] { projects::api_unarchive_project(project_id_); }, root / name},
    };
    for (const auto& move : moves) {
        const std::string text = "the plan before the " + move.move;
        const std::int64_t file_id = upload("plan.txt", text);
        int reads = 0;
        set_ingestion_read_hook_for_tests([&](const std::filesystem::path&) {
            if (++reads == 1) move.run();
        });
        std::optional<std::string> failure;
        const std::vector<std::string> lines =
            printed_lines([&] { failure = ProjectFileIngestion::ingest_registered_file(file_id); });
        set_ingestion_read_hook_for_tests({});
        EXPECT_EQ(failure, std::nullopt) << move.move;
        EXPECT_EQ(reads, 2) << move.move;
        EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT INGEST] plan.txt: 1 chunks, " +
                                                  std::to_string(text.size()) + " chars"})
            << move.move;
        EXPECT_EQ(column("SELECT chunk_text FROM project_file_chunks WHERE project_file_id = $1", file_id),
                  std::vector<std::string>{text})
            << move.move;
        EXPECT_EQ(column("SELECT stored_path FROM project_files WHERE id = $1", file_id),
                  std::vector<std::string>{(move.ends_in / "index" / "plan.txt").string()})
            << move.move;
        EXPECT_EQ(listed_ingestion("plan.txt"), "") << move.move;
    }
}

TEST_F(ProjectFileIngestionTest, OnlyPlainNamesAreRegistered) {
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b.txt", std::string("a\0b", 3)}) {
        EXPECT_THROW(register_project_file(user_id_, ProjectId{project_id_}, name, "bytes"), std::invalid_argument)
            << name;
    }
    EXPECT_EQ(count("SELECT count(*) FROM project_files WHERE project_id = $1", project_id_), 0);
}

}  // namespace
}  // namespace irvo::knowledge::test
