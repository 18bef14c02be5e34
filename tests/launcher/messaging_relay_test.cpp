#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/storage/storage.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/http/http_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/printed_lines.h"
#include "tests/support/temp_folder.h"

namespace irvo::launcher::test {
namespace {

using namespace std::chrono_literals;
using irvo::test::free_port;
using irvo::test::RunningProgram;

// The general pack's tables with the local user's cloud key stored.
void store_relay_key() {
    core::Settings settings;
    settings.ACTIVE_PACK_ID = "general";
    settings.ACTIVE_PACK = *find_pack("general");
    core::install_settings(settings);
    irvo::test::printed_lines(storage::init_db);
    storage::upsert_local_settings(storage::ensure_local_user_id(), "relay-key");
}

// embrix with a stored cloud key and its cloud service faked: the relay connects once the server
// starts, and what arrives on it is answered through the server's own routes.
class EmbrixMessaging : public ::testing::Test {
protected:
    void SetUp() override {
        store_relay_key();
        fakes::FakeReply chat_id;
        chat_id.body = R"({"chat_id": 42})";
        cloud_.on("GET", "/api/local/telegram/chat_id", chat_id);

        program_ = std::make_unique<RunningProgram>(
            std::filesystem::path(IRVO_BINARY_DIR) / "embrix",
            std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", home_.path().string()},
                                                                            {"IRVO_PORT", std::to_string(port_)},
                                                                            {"IRVO_CLOUD_BASE_URL", cloud_.base_url()},
                                                                            {"IRVO_CORS_ORIGINS", std::nullopt}},
            logs_.path() / "embrix.log");
        ASSERT_TRUE(cloud_.wait_until([this] { return !cloud_.relay_received().empty(); }, 60s)) << program_->log();
        ASSERT_TRUE(cloud_.wait_until([this] { return log_has("[WS_CLIENT] Connected!"); }, 20s)) << program_->log();
    }

    bool log_has(const std::string& text) const { return program_->log().find(text) != std::string::npos; }

    // Pushes a frame on the relay and answers the first frame the server sends back.
    Json exchange(const Json& frame) {
        const std::size_t before = cloud_.relay_received().size();
        cloud_.relay_push(dumps_ascii(frame));
        EXPECT_TRUE(cloud_.wait_until([&] { return cloud_.relay_received().size() > before; }, 60s)) << program_->log();
        const std::vector<std::string> received = cloud_.relay_received();
        return received.size() > before ? parse_json(received[before]) : Json();
    }

    irvo::test::TestDatabase database_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder logs_;
    fakes::FakeCloud cloud_;
    int port_ = free_port();
    std::unique_ptr<RunningProgram> program_;
};

TEST_F(EmbrixMessaging, RelayedMessagesReachTheServersOwnChatRouteAndAnswersGoBack) {
    EXPECT_EQ(cloud_.relay_received().front(), R"({"type": "auth", "token": "relay-key"})");
    EXPECT_TRUE(log_has("[WS_CLIENT] Background relay thread started"));
    EXPECT_TRUE(log_has("[BRIEFING] Scheduler started — briefing at 07:00 daily"));

    const Json mode = exchange(Json{{"type", "telegram_message"}, {"chat_id", 42}, {"text", "/opus"}});
    EXPECT_EQ(dumps_ascii(mode),
              R"({"type": "telegram_reply", "chat_id": 42, "text": "\ud83e\udde0 Switched to Opus mode."})");

    // The turn is posted to the port the server listens on and passes its Host and Origin checks:
    // the model's answer through the chat route comes back.
    cloud_.on("POST", "/api/local/chat", fakes::chat_reply("Hello from the model."));
    const Json reply = exchange(Json{{"type", "telegram_message"}, {"chat_id", 42}, {"text", "hello"}});
    EXPECT_EQ(reply["type"], "telegram_reply");
    EXPECT_EQ(reply["chat_id"], 42);
    EXPECT_EQ(reply["text"], "Hello from the model.") << program_->log();
    EXPECT_TRUE(log_has("[TELEGRAM] Processing: chat_id=42 text=hello"));

    // The briefing's test route sends through the relay from a server thread.
    cloud_.on("POST", "/api/local/chat", fakes::chat_reply("All quiet."));
    const std::size_t before = cloud_.relay_received().size();
    const http_test::Reply answer = http_test::call(port_, "POST", "/api/briefing/test");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    ASSERT_TRUE(cloud_.wait_until([&] { return cloud_.relay_received().size() > before; }, 20s));
    EXPECT_EQ(cloud_.relay_received()[before],
              R"({"type": "telegram_reply", "chat_id": 42, "text": "\ud83c\udf05 Morning Briefing\n\nAll quiet."})");

    // A pairing route forwards with the stored key.
    fakes::FakeReply connect;
    connect.body = R"({"auth_url": "https://accounts.example.com/o"})";
    cloud_.on("GET", "/api/local/gmail/connect", connect);
    EXPECT_EQ(http_test::call(port_, "GET", "/api/gmail/connect").body,
              R"({"auth_url":"https://accounts.example.com/o"})");
}

// A server that cannot listen ends with its relay and briefing threads stopped first: nothing
// they read is freed under them (the relay's lines stay whole).
TEST(EmbrixExit, ATakenPortEndsTheRelayBeforeTheProcess) {
    irvo::test::TestDatabase database;
    store_relay_key();
    fakes::FakeCloud cloud;
    irvo::test::TempFolder home;
    irvo::test::TempFolder logs;
    const Application nothing;
    const http_test::Served taken(nothing);  // holds its port
    for (int attempt = 0; attempt < 3; ++attempt) {
        RunningProgram program(
            std::filesystem::path(IRVO_BINARY_DIR) / "embrix",
            std::vector<std::pair<std::string, std::optional<std::string>>>{{"HOME", home.path().string()},
                                                                            {"IRVO_PORT", std::to_string(taken.port())},
                                                                            {"IRVO_CLOUD_BASE_URL", cloud.base_url()},
                                                                            {"IRVO_CORS_ORIGINS", std::nullopt}},
            logs.path() / ("embrix-" + std::to_string(attempt) + ".log"));
        ASSERT_EQ(program.exit_status(60s), 1) << program.log();
        const std::string log = program.log();
        EXPECT_NE(log.find("Cannot listen on 127.0.0.1:" + std::to_string(taken.port())), std::string::npos) << log;
        std::size_t at = 0;
        while ((at = log.find("[WS_CLIENT] Connecting to ", at)) != std::string::npos) {
            const std::size_t end = log.find('\n', at);
            EXPECT_EQ(log.substr(at, end - at),
                      "[WS_CLIENT] Connecting to " + messaging::relay_url(cloud.base_url()) + "...")
                << log;
            at = end;
        }
    }
}

}  // namespace
}  // namespace irvo::launcher::test
