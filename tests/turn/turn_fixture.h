#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/generated_docs_folder.h"
#include "tests/support/printed_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::turn::test {

// Collects a turn's chunks, as a client would receive them.
class Chunks : public StreamWriter {
public:
    void write(std::string_view chunk) override { chunks.emplace_back(chunk); }
    bool client_gone() override { return false; }
    std::vector<std::string> chunks;
};

// The deltas of a turn's message events, in order.
inline std::vector<std::string> deltas(const std::vector<std::string>& chunks) {
    std::vector<std::string> found;
    for (const std::string& chunk : chunks) {
        if (!chunk.starts_with("data: {\"delta\"")) continue;
        found.push_back(parse_json(std::string_view(chunk).substr(6)).at("delta").get<std::string>());
    }
    return found;
}

// One turn run in process against a fresh database with a stored key and a fake cloud service.
class TurnTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        irvo::test::use_fresh_generated_docs_folder(env_);
        use_pack("legal");
        irvo::test::printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
        storage::upsert_local_settings(user_id_, std::string("sk-test"));
        conversation_ = storage::create_conversation(user_id_, std::string("New chat")).value();
        cloud_.on_request("POST", "/api/local/embeddings", fakes::embeddings_for);
    }

    void use_pack(const std::string& pack) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack;
        settings.ACTIVE_PACK = *launcher::find_pack(pack);
        settings.CLOUD_BASE_URL = cloud_.base_url();
        settings.PROJECTS_ROOT = projects_.path();
        settings.UPLOADS_DIR = uploads_.path();
        core::install_settings(settings);
    }

    // A turn context for `message` whose prepared list is [system "A", user message].
    TurnContext context(const std::string& message) const {
        TurnContext context;
        context.user_id = user_id_;
        context.conversation_id = ConversationId{conversation_};
        context.message_text = message;
        context.messages_for_model =
            Json::array({Json{{"role", "system"}, {"content", "A"}}, Json{{"role", "user"}, {"content", message}}});
        context.conversation_watch = std::make_shared<storage::ConversationWatch>(user_id_, context.conversation_id);
        return context;
    }

    // Runs the turn; answers its chunks and the lines it printed.
    std::vector<std::string> play(const TurnContext& context, std::vector<std::string>* lines = nullptr) {
        Chunks out;
        const std::vector<std::string> printed = irvo::test::printed_lines([&] {
            TurnContext own = context;  // the turn takes over its prepared list
            outcome_ = run_turn(own, out);
        });
        if (lines != nullptr) *lines = printed;
        return out.chunks;
    }

    // The answer of the turn's chat and web-search calls.
    void answer_with(const Json& body) { answer_with_reply(fakes::json_reply(200, dumps_compact(body))); }
    void answer_with_reply(const fakes::FakeReply& reply) {
        cloud_.on("POST", "/api/local/chat", reply);
        cloud_.on("POST", "/api/local/web_search", reply);
    }

    // The bodies of the turn's calls to `path`.
    std::vector<Json> sent(const std::string& path = "/api/local/chat") const {
        std::vector<Json> bodies;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == path && fakes::chat_request_kind(request) == "turn") {
                bodies.push_back(parse_json(request.body));
            }
        }
        return bodies;
    }

    void write_skill(const std::string& name, const std::string& text) const {
        irvo::test::write_file(home_.path() / "Documents" / "Irvo" / "skills" / name, text);
    }

    irvo::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder projects_;
    irvo::test::TempFolder uploads_;
    irvo::test::ScopedEnv env_;
    UserId user_id_;
    std::int64_t conversation_ = 0;
    TurnOutcome outcome_;
};

}  // namespace irvo::turn::test
