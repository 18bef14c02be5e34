#pragma once

// A code-pack database of its own with the local user and one workspace on a fresh temporary
// folder (its id differs from any user id), and a fake cloud service that the settings point at.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/temp_folder.h"

namespace irvo::wsmemory::test {

namespace fs = std::filesystem;
using irvo::storage::test::run;
using irvo::test::printed_lines;

class WorkspaceMemoryTest : public ::testing::Test {
protected:
    WorkspaceMemoryTest() {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = "code";
        settings.ACTIVE_PACK = *launcher::find_pack("code");
        settings.CLOUD_BASE_URL = cloud_.base_url();
        core::install_settings(settings);
        printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
        // Workspace ids start far above user ids, so a call that swaps the two finds nothing.
        run("SELECT setval(pg_get_serial_sequence('workspaces', 'id'), 100)");
        id_ = add_workspace(root().string());
    }

    fs::path root() const { return folder_.path(); }

    std::int64_t add_workspace(const std::string& root_path) const {
        return run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'ws', $2) RETURNING id", user_id_,
                   root_path)[0][0]
            .as<std::int64_t>();
    }

    // The stored document, null when there is no row.
    Json document(std::int64_t workspace_id = 0) const {
        const pqxx::result rows = run("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1",
                                      workspace_id ? workspace_id : id_);
        return rows.empty() ? Json() : parse_json(rows[0][0].as<std::string>());
    }

    // Replaces the stored document (the row is made when missing).
    void store_document(const Json& value, std::int64_t workspace_id = 0) const {
        run("INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb) "
            "ON CONFLICT (workspace_id) DO UPDATE SET memory_json = EXCLUDED.memory_json",
            workspace_id ? workspace_id : id_, dumps_ascii(value));
    }

    // Adds an index row for `path` with this size (and no last read).
    void index_file(const std::string& path, std::int64_t size_bytes, std::int64_t workspace_id = 0) const {
        run("INSERT INTO workspace_file_index (workspace_id, path, size_bytes) VALUES ($1, $2, $3)",
            workspace_id ? workspace_id : id_, path, size_bytes);
    }

    static fakes::FakeReply reply(int status, const std::string& body) {
        fakes::FakeReply answer;
        answer.status = status;
        answer.body = body;
        return answer;
    }

    // Answers of the chat endpoint, one per request and in order: each {"reply": text}.
    void chat_replies(const std::vector<std::string>& texts) {
        std::vector<fakes::FakeReply> replies;
        for (const std::string& text : texts) replies.push_back(fakes::chat_reply(text));
        cloud_.on_sequence("POST", "/api/local/chat", replies);
    }

    std::vector<fakes::RecordedRequest> chat_requests() const {
        std::vector<fakes::RecordedRequest> found;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == "/api/local/chat") found.push_back(request);
        }
        return found;
    }

    irvo::test::TestDatabase database_;
    irvo::test::TempFolder folder_;
    fakes::FakeCloud cloud_;
    UserId user_id_;
    std::int64_t id_ = 0;
};

}  // namespace irvo::wsmemory::test
