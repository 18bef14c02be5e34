#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/knowledge/knowledge_fixture.h"

namespace irvo::knowledge::test {
namespace {

using ProjectFileIngestionTest = KnowledgeTest;

TEST_F(ProjectFileIngestionTest, AFileOutsideTheProjectFoldersOrNoLongerRegisteredIsNotIngested) {
    core::Settings settings = core::settings();
    settings.PROJECTS_ROOT = folder_.path() / "projects";
    core::install_settings(settings);
    std::filesystem::create_directories(settings.PROJECTS_ROOT);
    const std::filesystem::path outside = write_file("secret.txt", "not a project file");
    const std::int64_t file_id = add_file("secret.txt");
    run("UPDATE project_files SET stored_path = $1 WHERE id = $2", outside.string(), file_id);

    bool ingested = true;
    const std::vector<std::string> lines =
        printed_lines([&] { ingested = ProjectFileIngestion::ingest_registered_file(file_id); });
    EXPECT_FALSE(ingested);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[PROJECT FILES] skipped a stored path outside the project and upload folders: " + outside.string(),
                         "[PROJECT INGEST] failed: secret.txt runtime_error('its copy lies outside the project and "
                         "upload folders')"}));
    EXPECT_EQ(count("SELECT count(*) FROM project_file_extracts WHERE project_file_id = $1", file_id), 0);
    EXPECT_TRUE(cloud_.requests().empty());

    run("DELETE FROM project_files WHERE id = $1", file_id);
    EXPECT_TRUE(printed_lines([&] { ingested = ProjectFileIngestion::ingest_registered_file(file_id); }).empty());
    EXPECT_TRUE(ingested);
}

TEST_F(ProjectFileIngestionTest, OnlyPlainNamesAreRegistered) {
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b.txt", std::string("a\0b", 3)}) {
        EXPECT_THROW(register_project_file(project_id_, user_id_, name, "bytes"), std::invalid_argument) << name;
    }
    EXPECT_EQ(count("SELECT count(*) FROM project_files WHERE project_id = $1", project_id_), 0);
}

}  // namespace
}  // namespace irvo::knowledge::test
