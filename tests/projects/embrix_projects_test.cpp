/*
 * Runs the embrix program as a separate process and drives its project API over HTTP, comparing
 * the answers with what lies in its home folder on disk. A test calls start() with a pack before
 * its first request, because the constructor only picks the port. call() returns a reply of
 * whatever status, while ok() is for requests that must succeed and hands back their JSON. The end
 * of the first test leaves HTTP and calls the routing code inside the test process, over the same
 * project folder that the program filled.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/routing/routing.h"
#include "tests/projects/project_app.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/wait_until_serving.h"

namespace irvo::projects::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The embrix program of this build, serving with a fresh home folder and the test database.
class ProjectsThroughEmbrix : public ::testing::Test {
protected:
    ProjectsThroughEmbrix() : port_(irvo::test::free_port()) {}

    void start(const std::string& pack) {
        const Env env = {{"HOME", home_.path().string()},
                         {"IRVO_PORT", std::to_string(port_)},
                         {"IRVO_LOCAL_PACK", pack},
                         {"IRVO_CORS_ORIGINS", std::nullopt},
                         {"IRVO_GENERATED_DIR", std::nullopt},
                         {"IRVO_TEMPLATES_DIR", std::nullopt}};
        // The old program has to go first: make_unique builds the new one before the assignment
        // destroys the old, and both would want port_.
        program_.reset();
        program_ = std::make_unique<irvo::test::RunningProgram>(fs::path(IRVO_BINARY_DIR) / "embrix", env,
                                                                home_.path() / "embrix.log");
        // A failed ASSERT only returns from start(), so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(irvo::test::wait_until_serving(*program_, port_));
    }

    fs::path projects_root() const { return home_.path() / "Library" / "Application Support" / "Irvo" / "projects"; }

    // A null body, the default, sends no bytes; an empty JSON object is not null and goes out as
    // "{}".
    Reply call(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        return http_test::call(port_, method, path, body.is_null() ? "" : body.dump());
    }
    // On another status this records a failure and returns null, so a chained at() throws instead
    // of reading fields of an error reply.
    Json ok(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        const Reply reply = call(method, path, body);
        EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body;
        return reply.status == 200 ? reply.json() : Json();
    }

    // Members are destroyed in reverse order, so program_ goes first, while its home folder and
    // database still exist.
    irvo::test::TestDatabase database_;
    irvo::test::TempFolder home_;
    int port_;
    std::unique_ptr<irvo::test::RunningProgram> program_;
};

TEST_F(ProjectsThroughEmbrix, ManagesProjectsAndTheirFilesAndReadsThem) {
    ASSERT_NO_FATAL_FAILURE(start("general"));
    EXPECT_EQ(call("GET", "/api/projects").body, R"({"ok":true,"projects":[]})");

    // Create, rename, archive and restore.
    const Json created = ok("POST", "/api/projects", {{"name", " Demo "}});
    // Comparing the dumped text checks the key order too. The name comes back trimmed, " Demo " as
    // "Demo".
    EXPECT_EQ(
        created.dump(),
        Json({{"ok", true}, {"project", {{"id", 1}, {"name", "Demo"}, {"root_dir", (projects_root() / "1").string()}}}})
            .dump());
    EXPECT_EQ(ok("PATCH", "/api/projects/1", {{"name", "Demo 2"}}).at("project").at("name"), "Demo 2");
    EXPECT_EQ(call("DELETE", "/api/projects/1").body, R"({"ok":true})");
    EXPECT_TRUE(fs::is_directory(projects_root() / "archived" / "1" / "files"));
    // An archived project drops out of the plain list and shows up only with
    // include_archived=true.
    EXPECT_EQ(call("GET", "/api/projects").body, R"({"ok":true,"projects":[]})");
    EXPECT_EQ(ok("GET", "/api/projects?include_archived=true").at("projects").at(0).at("name"), "Demo 2");
    EXPECT_EQ(call("POST", "/api/projects/1/unarchive").body, R"({"ok":true})");
    EXPECT_EQ(ok("GET", "/api/projects").at("projects").at(0).at("root_dir"), (projects_root() / "1").string());

    // Upload, list, fetch and delete project files.
    Reply reply = post_file(port_, "/api/projects/1/files", "Notes.txt", "the budget is 40 units\n");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::int64_t notes = reply.json().at("file").at("id").get<std::int64_t>();
    reply = post_file(port_, "/api/projects/1/files", "../Clip.mp3", "sound");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json().at("file").at("stored_path"), (projects_root() / "1" / "media" / "Clip.mp3").string());
    EXPECT_EQ(read_file(projects_root() / "1" / "media" / "Clip.mp3"), "sound");
    Json files = ok("GET", "/api/projects/1/files").at("files");
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files.at(0).at("path"), "/Clip.mp3");
    EXPECT_EQ(ok("GET", "/api/projects/1/files/" + std::to_string(notes)).at("file").at("extracted_text"),
              "the budget is 40 units\n");
    EXPECT_EQ(call("DELETE", "/api/projects/1/files/" + std::to_string(notes)).body,
              R"({"ok":true,"deleted":)" + std::to_string(notes) + "}");
    EXPECT_EQ(call("GET", "/api/projects/1/files/" + std::to_string(notes)).status, 404);
    EXPECT_EQ(call("GET", "/api/projects/abc/files").status, 422);
    // Only the headers are sent, so the 413 has to come from the declared length; a server that
    // waited for the body would get none.
    const Reply too_large = http_test::raw(
        port_, "POST /api/projects/1/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
                   std::to_string(kProjectUploadLimitBytes + 1024 * 1024) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(too_large.status, 413);

    // The reading API over what lies in the files folder.
    const fs::path files_root = projects_root() / "1" / "files";
    write_file(files_root / "src" / "budget.py", "import os\n\ndef budget():\n    return 40  # units\n");
    write_file(files_root / "-notes:v2.md", "- budget review\n");
    write_file(home_.path() / "secret.txt", "secret");
    fs::create_symlink(home_.path() / "secret.txt", files_root / "secret.txt");
    // A pipe without a writer would block a reader that opened it, so the listing has to leave it
    // out and a read has to refuse it.
    ASSERT_EQ(::mkfifo((files_root / "pipe").c_str(), 0600), 0);
    // Four entries exist but three count, the pipe being left out. The link is listed with its
    // target's 6 bytes, although reading it is refused below.
    EXPECT_EQ(
        call("POST", "/api/projects/list_files", {{"project_id", 1}}).body,
        R"({"ok":true,"file_count":3,"files":[{"rel_path":"-notes:v2.md","bytes":16,"ext":".md"},)"
        R"({"rel_path":"secret.txt","bytes":6,"ext":".txt"},{"rel_path":"src/budget.py","bytes":48,"ext":".py"}]})");
    // The requested end, 9, is cut to the last line, 4. The newline that ends the file does not
    // count as a fifth line.
    EXPECT_EQ(
        call("POST", "/api/projects/read",
             {{"project_id", 1}, {"rel_path", "src/budget.py"}, {"start_line", 3}, {"end_line", 9}})
            .body,
        R"({"ok":true,"rel_path":"src/budget.py","start_line":3,"end_line":4,"lines":[{"n":3,"text":"def budget():"},)"
        R"({"n":4,"text":"    return 40  # units"}],"total_lines":4})");
    // The leading dashes and the colon in the file name would mislead a search that took them for
    // an option or a field separator.
    const Json hits = ok("POST", "/api/projects/search", {{"project_id", 1}, {"query", "- budget"}}).at("hits");
    EXPECT_EQ(hits.dump(), R"([{"rel_path":"-notes:v2.md","line":1,"text":"- budget review"}])");
    // Four steps up from the files folder lead to "Application Support", which holds no
    // secret.txt. The answer is still 400 and not 404, so the path's form decides before the disk
    // does. The link has a harmless form and fails with 403 for where it leads.
    for (const auto& [rel_path, status] : std::vector<std::pair<std::string, int>>{
             {"secret.txt", 403}, {"../../../../secret.txt", 400}, {"pipe", 404}, {"/etc/passwd", 400}}) {
        EXPECT_EQ(call("POST", "/api/projects/read",
                       {{"project_id", 1}, {"rel_path", rel_path}, {"start_line", 1}, {"end_line", 1}})
                      .status,
                  status)
            << rel_path;
    }

    // The evidence block for a question, gathered from the same folders.
    core::Settings settings;
    // projects_tool_loop runs in this process, which shares no settings with the program, so the
    // same pack and projects root are installed here.
    settings.ACTIVE_PACK_ID = "general";
    settings.ACTIVE_PACK = *launcher::find_pack("general");
    settings.PROJECTS_ROOT = projects_root();
    core::install_settings(settings);
    fs::remove(files_root / "pipe");
    const Json evidence = routing::projects_tool_loop(1, "Where is the budget() defined?");
    const std::string text = evidence.at("evidence_text");
    EXPECT_EQ(evidence.at("evidence_slices").size(), 2U) << text;
    EXPECT_NE(
        text.find("\n--- src/budget.py:L1-L4 ---\n1: import os\n2: \n3: def budget():\n4:     return 40  # units"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("\n--- -notes:v2.md:L1-L1 ---\n1: - budget review"), std::string::npos) << text;
}

TEST_F(ProjectsThroughEmbrix, AnotherPackKeepsItsProjectsApart) {
    ASSERT_NO_FATAL_FAILURE(start("legal"));
    // The id is 1 again, yet the folder lies under the pack's own name, so equal ids of two packs
    // do not meet on disk.
    EXPECT_EQ(ok("POST", "/api/projects", {{"name", "Case"}}).at("project").at("root_dir"),
              (projects_root() / "legal" / "1").string());
    EXPECT_TRUE(fs::is_directory(projects_root() / "legal" / "1" / "files"));
    EXPECT_FALSE(fs::exists(projects_root() / "1"));
}

}  // namespace
}  // namespace irvo::projects::test
