#pragma once

// The conversation routes served end to end for a test suite: a database of its own, an uploads
// folder of its own mounted at "/uploads" as the application assembly mounts it, and the JSON
// body limit set for attachment-carrying requests.

#include <Poco/URI.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tarvel/projects/projects.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "common/base64/base64.h"
#include "tests/http/http_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace irvo::storage::test {

using http_test::Reply;
using irvo::test::read_file;

class ConversationApp {
public:
    explicit ConversationApp(ServerOptions options = {}) {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = "general";
        settings.ACTIVE_PACK = *launcher::find_pack("general");
        settings.UPLOADS_DIR = folder_.path() / "uploads";
        std::filesystem::create_directories(settings.UPLOADS_DIR);
        core::install_settings(settings);
        printed_lines(init_db);

        app_.set_body_limits(BodyLimits{projects::kAttachmentBodyLimitBytes});
        app_.add_mount("/uploads", settings.UPLOADS_DIR, "uploads", MountOptions{false, true});
        register_conversation_routes(app_, projects::message_attachment_saver());
        register_auth_routes(app_);
        served_ = std::make_unique<http_test::Served>(app_, options);
    }

    std::filesystem::path uploads() const { return core::settings().UPLOADS_DIR; }
    const http_test::Served& served() const { return *served_; }

    Reply call(const std::string& method, const std::string& path) const { return served_->call(method, path); }
    Reply call(const std::string& method, const std::string& path, const Json& body) const {
        return served_->call(method, path, body.dump());
    }

    // Fetches a stored attachment by the `url` that the message answer gave (not percent-encoded).
    Reply fetch(const std::string& url) const {
        std::string target;
        Poco::URI::encode(url, "", target);
        return served_->call("GET", target);
    }

    // A new conversation of the local user; its id.
    std::int64_t new_conversation(const Json& body = Json::object()) const {
        const Reply reply = call("POST", "/api/conversations", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("id").get<std::int64_t>();
    }

    static std::string messages_path(std::int64_t cid) {
        return "/api/conversations/" + std::to_string(cid) + "/messages";
    }

private:
    TestDatabase database_;
    irvo::test::TempFolder folder_;
    Application app_;
    std::unique_ptr<http_test::Served> served_;
};

// A test suite served by one ConversationApp, made before its first test and ended after its last.
class ConversationAppSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { app_ = new ConversationApp(); }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static const ConversationApp& app() { return *app_; }

private:
    static inline ConversationApp* app_ = nullptr;
};

inline std::string data_url(const std::string& bytes, const std::string& header = "data:text/plain;base64") {
    return header + "," + base64_encode(bytes);
}

inline Json attachment(const std::string& name, const std::string& url) {
    return Json{{"name", name}, {"data_url", url}};
}

// The answer as the list of messages written compact: what the message list route answers,
// built whole.
inline std::string whole_answer(std::int64_t cid) {
    return dumps_compact(Json{{"messages", list_messages(cid)}});
}

}  // namespace irvo::storage::test
