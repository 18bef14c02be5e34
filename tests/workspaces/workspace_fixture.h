#pragma once

// A code-pack database of its own with the local user, and a workspace registered on a fresh
// temporary folder ("ws" inside a folder that also holds "outside", for probes that leave it).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/temp_folder.h"

namespace irvo::workspaces::test {

namespace fs = std::filesystem;
using irvo::storage::test::run;
using irvo::test::printed_lines;
using irvo::test::read_file;
using irvo::test::write_file;

// The status and detail of the HttpError that `action` throws; {0, ""} when it throws none.
inline std::pair<int, std::string> http_error(const std::function<void()>& action) {
    try {
        action();
    } catch (const HttpError& error) {
        return {error.status(), error.detail().is_string() ? error.detail().get<std::string>() : error.detail().dump()};
    }
    return {0, ""};
}

class WorkspaceTest : public ::testing::Test {
protected:
    WorkspaceTest() {
        storage::test::use_pack("code");
        printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
        fs::create_directories(root());
        fs::create_directories(outside());
        write_file(outside() / "secret.txt", "secret\n");
    }

    fs::path top() const { return folder_.path(); }
    fs::path root() const { return folder_.path() / "ws"; }
    fs::path outside() const { return folder_.path() / "outside"; }

    // Registers a workspace on `root_path` (the fixture's root when empty) straight in the table;
    // its id.
    std::int64_t add_workspace(const std::string& root_path = "") {
        return run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'ws', $2) RETURNING id", user_id_,
                   root_path.empty() ? root().string() : root_path)[0][0]
            .as<std::int64_t>();
    }

    // The workspace of the fixture's root, registered on first use.
    std::int64_t ws() {
        if (ws_ == 0) ws_ = add_workspace();
        return ws_;
    }

    // A file's index row: content (null as nullopt) and size_bytes.
    std::optional<std::pair<std::optional<std::string>, std::int64_t>> index_row(const std::string& path) {
        const pqxx::result rows =
            run("SELECT content, size_bytes FROM workspace_file_index WHERE workspace_id = $1 AND path = $2 "
                "AND NOT staged",
                ws(), path);
        if (rows.empty()) return std::nullopt;
        std::optional<std::string> content;
        if (!rows[0][0].is_null()) content = rows[0][0].as<std::string>();
        return std::make_pair(content, rows[0][1].as<std::int64_t>());
    }

    // Gives `path` a modification time `seconds` after the epoch (whole seconds).
    static void set_mtime(const fs::path& path, std::int64_t seconds) {
        fs::last_write_time(
            path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    }

    irvo::test::TestDatabase database_;
    irvo::test::TempFolder folder_;
    UserId user_id_;
    std::int64_t ws_ = 0;
};

}  // namespace irvo::workspaces::test
