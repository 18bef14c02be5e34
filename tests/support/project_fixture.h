#pragma once

// A database of its own with the running pack's schema, the local user, and projects and
// uploads folders of their own installed as the back end's settings.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "embrix/launcher/pack_table.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"
#include "common/db/db_scope.h"

namespace irvo::test {

class ProjectFixture {
public:
    // `text_layer`: whether the back end has the PDF text extractor.
    explicit ProjectFixture(const std::string& pack_id = "general", bool text_layer = true) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack_id;
        settings.ACTIVE_PACK = *launcher::find_pack(pack_id);
        settings.PROJECTS_ROOT = folder_.path() / "projects";
        settings.UPLOADS_DIR = folder_.path() / "uploads";
        std::filesystem::create_directories(settings.PROJECTS_ROOT);
        std::filesystem::create_directories(settings.UPLOADS_DIR);
        if (text_layer) {
            settings.pdf_extract_text = [](const std::filesystem::path& pdf) { return services::pdf_text_layer(pdf); };
        }
        core::install_settings(settings);
        printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
    }

    UserId user_id() const { return user_id_; }
    std::filesystem::path projects_root() const { return core::settings().PROJECTS_ROOT; }
    std::filesystem::path uploads_dir() const { return core::settings().UPLOADS_DIR; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // A new projects row of the local user.
    std::int64_t new_project(const std::string& name = "Project") const {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(
            "INSERT INTO projects (user_id, name, root_dir) VALUES ($1, $2, '') RETURNING id", user_id_, name);
        scope.commit();
        return rows[0][0].as<std::int64_t>();
    }

    // A project_files row; its id.
    std::int64_t add_stored_file(std::int64_t project_id, const std::string& filename, const std::string& stored_path,
                                 std::int64_t user_id = 0) const {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec(
            "INSERT INTO project_files (project_id, user_id, filename, stored_path) VALUES ($1, $2, $3, $4) RETURNING id",
            project_id, user_id == 0 ? user_id_.value() : user_id, filename, stored_path);
        scope.commit();
        return rows[0][0].as<std::int64_t>();
    }

private:
    TempFolder folder_;
    TestDatabase database_;
    UserId user_id_;
};

}  // namespace irvo::test
