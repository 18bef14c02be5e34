#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/temp_folder.h"

namespace irvo::knowledge::test {

using storage::test::printed_lines;
using storage::test::run;

// A fresh database with the schema, the local user with a cloud key, one project, a folder for
// the project's files, and a fake cloud service that the back end's settings point at.
class KnowledgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage::test::use_pack("general");
        core::Settings settings = core::settings();
        settings.CLOUD_BASE_URL = cloud_.base_url();
        core::install_settings(settings);
        printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
        storage::upsert_local_settings(user_id_, std::string("sk-test"));
        project_id_ = new_project();
    }

    std::int64_t new_project(const std::string& name = "Demo") const {
        return run("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, $2, '/tmp') RETURNING id", user_id_,
                   name)[0][0]
            .as<std::int64_t>();
    }

    // A project_files row of the test project (or `project_id`); returns its id.
    std::int64_t add_file(const std::string& filename, std::int64_t project_id = 0) const {
        return run("INSERT INTO project_files (project_id, user_id, filename, stored_path) VALUES ($1, $2, $3, '/x') "
                   "RETURNING id",
                   project_id ? project_id : project_id_, user_id_, filename)[0][0]
            .as<std::int64_t>();
    }

    // Writes `bytes` to a file of the temporary folder and returns its path.
    std::filesystem::path write_file(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = folder_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static fakes::FakeReply reply(int status, const std::string& body) {
        fakes::FakeReply answer;
        answer.status = status;
        answer.body = body;
        return answer;
    }

    static fakes::FakeReply chat_reply(const std::string& text) { return fakes::chat_reply(text); }

    // A reply of the embeddings endpoint holding one vector.
    static fakes::FakeReply embedding_reply(const memory::Embedding& vector) {
        return reply(200, dumps_compact(Json{{"ok", true}, {"vectors", Json::array({vector})}}));
    }

    // A reply of the embeddings endpoint holding these vectors, in order.
    static fakes::FakeReply vectors_reply(const std::vector<memory::Embedding>& vectors) {
        Json list = Json::array();
        for (const memory::Embedding& vector : vectors) list.push_back(vector);
        return reply(200, dumps_compact(Json{{"ok", true}, {"vectors", list}}));
    }

    // From now on the embeddings endpoint answers every text of a request with `vector`.
    void embed_every_text_as(const memory::Embedding& vector) {
        cloud_.on_request("POST", "/api/local/embeddings", [vector](const fakes::RecordedRequest& request) {
            const std::size_t texts = parse_json(request.body).at("texts").size();
            return vectors_reply(std::vector<memory::Embedding>(texts, vector));
        });
    }

    // The texts of every embedding request so far, one list per request, in order.
    std::vector<std::vector<std::string>> embedding_requests() const {
        std::vector<std::vector<std::string>> requests;
        for (const std::string& body : bodies("/api/local/embeddings")) {
            requests.push_back(parse_json(body).at("texts").get<std::vector<std::string>>());
        }
        return requests;
    }

    // A vector of the stored width: `value` at `index`, zero elsewhere.
    static memory::Embedding unit(std::size_t index, double value = 1.0) {
        memory::Embedding vector(memory::kEmbeddingDimensions, 0.0);
        vector.at(index) = value;
        return vector;
    }

    // The bodies of every request to the cloud `path` so far, raw, in order.
    std::vector<std::string> bodies(const std::string& path) const {
        std::vector<std::string> result;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == path) {
                result.push_back(request.body);
            }
        }
        return result;
    }

    // The first column of every row as text ("<null>" for null).
    template <typename... Args>
    static std::vector<std::string> column(const std::string& sql, Args&&... args) {
        std::vector<std::string> values;
        for (const pqxx::row& row : run(sql, std::forward<Args>(args)...)) {
            values.push_back(row[0].is_null() ? "<null>" : row[0].as<std::string>());
        }
        return values;
    }

    static std::int64_t count(const std::string& sql, std::int64_t id) { return run(sql, id)[0][0].as<std::int64_t>(); }

    storage::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    irvo::test::TempFolder folder_;
    UserId user_id_;
    std::int64_t project_id_ = 0;
};

}  // namespace irvo::knowledge::test
