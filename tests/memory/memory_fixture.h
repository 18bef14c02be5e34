#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/free_port.h"

namespace irvo::memory::test {

using storage::test::printed_lines;

// A fresh database with the schema and the local user, and a fake cloud service that the
// back end's settings point at.
class MemoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An outside setting wins, so that the tests can run against another rank file.
        const std::filesystem::path ranks = std::filesystem::path(IRVO_BINARY_DIR) / "data" / "cl100k_base.tiktoken";
        ::setenv("IRVO_TOKENIZER_DATA", ranks.c_str(), 0);
    }

    void SetUp() override {
        point_settings_at(cloud_.base_url());
        printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
    }

    // A conversation of the user's with this very id: vector memory and summaries are stored only
    // for a conversation that exists.
    void keep_conversation(std::int64_t id) const {
        storage::DbScope scope = storage::db();
        scope.exec("INSERT INTO conversations (id, user_id, title) VALUES ($1, $2, 'Kept') ON CONFLICT (id) DO NOTHING",
                   id, user_id_);
        // The conversations made next take ids past it.
        scope.exec("SELECT setval(pg_get_serial_sequence('conversations', 'id'), (SELECT max(id) FROM conversations))");
        scope.commit();
    }

    // A watch on the user's conversation with this id, for a message's vector memory.
    storage::ConversationWatch watch(std::int64_t id) const { return {user_id_, ConversationId{id}}; }

    // Makes the running pack "general" with its cloud service at `base_url`.
    static void point_settings_at(const std::string& base_url) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = "general";
        settings.ACTIVE_PACK = *launcher::find_pack("general");
        settings.CLOUD_BASE_URL = base_url;
        core::install_settings(settings);
    }

    // A vector of the stored width: `value` at `index`, zero elsewhere.
    static Embedding unit(std::size_t index, double value = 1.0) {
        Embedding vector(kEmbeddingDimensions, 0.0);
        vector.at(index) = value;
        return vector;
    }

    static fakes::FakeReply reply(int status, const std::string& body,
                                  const std::string& content_type = "application/json") {
        return fakes::json_reply(status, body, content_type);
    }

    // A reply of the embeddings endpoint holding these vectors.
    static fakes::FakeReply embeddings_reply(const std::vector<Embedding>& vectors) {
        Json list = Json::array();
        for (const Embedding& vector : vectors) {
            list.push_back(vector);
        }
        return reply(200, dumps_compact(Json{{"ok", true}, {"vectors", list}, {"count", vectors.size()}}));
    }

    // Every embeddings request gets `vector` once for each of its texts.
    void answer_embeddings_with(const Embedding& vector) {
        cloud_.on_request("POST", "/api/local/embeddings", [vector](const fakes::RecordedRequest& request) {
            const std::size_t texts = parse_json(request.body).at("texts").size();
            return embeddings_reply(std::vector<Embedding>(texts, vector));
        });
    }

    // The parsed bodies of every request to the cloud `path` so far, in order.
    std::vector<Json> request_bodies(const std::string& path) const {
        std::vector<Json> bodies;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == path) {
                bodies.push_back(parse_json(request.body));
            }
        }
        return bodies;
    }

    // The texts of every embeddings request so far, in order.
    std::vector<std::string> embedded_texts() const {
        std::vector<std::string> texts;
        for (const Json& body : request_bodies("/api/local/embeddings")) {
            for (const Json& text : body.at("texts")) texts.push_back(text.get<std::string>());
        }
        return texts;
    }

    // Runs one statement with its parameters ($1, $2, ...) and returns the first column of every
    // row as text ("<null>" for null).
    template <typename... Args>
    static std::vector<std::string> column(const std::string& sql, Args&&... args) {
        std::vector<std::string> values;
        for (const pqxx::row& row : storage::test::run(sql, std::forward<Args>(args)...)) {
            values.push_back(row[0].is_null() ? "<null>" : row[0].as<std::string>());
        }
        return values;
    }

    // Stores one chunk row directly, with its own commit (and so its own created_at).
    void add_row(std::optional<std::int64_t> conversation_id, const std::string& text, const Embedding& vector,
                 const std::string& visibility = "private", std::optional<std::int64_t> user_id = std::nullopt) const {
        const std::string conversation = conversation_id ? std::to_string(*conversation_id) : std::string();
        storage::test::run(
            "INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_text, embedding, visibility) "
            "VALUES ($1, NULLIF($2, '')::bigint, 1, $3, $4::vector, $5)",
            user_id.value_or(user_id_.value()), conversation, text, query_vector_text(vector), visibility);
    }

    storage::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    UserId user_id_;
};

}  // namespace irvo::memory::test
