#include <Poco/Net/WebSocket.h>

#include <future>
#include <thread>

#include "tests/messaging/messaging_fixture.h"
#include "tests/support/cpu_time.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificate.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging::test {
namespace {

using Poco::Net::WebSocket;

TEST(RelayUrl, SchemesBecomeWebSocketSchemes) {
    EXPECT_EQ(relay_url("https://cloud.example.com"), "wss://cloud.example.com/api/local/ws/relay");
    EXPECT_EQ(relay_url("http://127.0.0.1:5000"), "ws://127.0.0.1:5000/api/local/ws/relay");
}

// Releases a handler held on `promise` when it ends, unless the test has released it already.
struct ReleaseOnExit {
    std::shared_ptr<std::promise<void>> promise;
    ~ReleaseOnExit() {
        try {
            promise->set_value();
        } catch (const std::future_error&) {
        }
    }
};

class RelayClientTest : public MessagingTest {
protected:
    // Starts a client; when `wait_connected`, waits until its connection is open and the fake
    // has its auth frame.
    std::unique_ptr<RelayClient> start(RelayOptions options, bool wait_connected = true) {
        const std::size_t before = cloud_.relay_received().size();
        auto client = std::make_unique<RelayClient>(std::move(options));
        client->start();
        if (wait_connected) {
            EXPECT_TRUE(
                cloud_.wait_until([&] { return client->connected() && cloud_.relay_received().size() > before; }, 20s));
        }
        return client;
    }

    // A frame that only prints a line: once it is printed, every frame before it has been handled.
    void mark(const StdoutCapture& out, const std::string& name) {
        cloud_.relay_push(dumps_ascii(Json{{"type", name}}));
        EXPECT_TRUE(out.wait_for("[WS_CLIENT] Received: type=" + name)) << name;
    }

    // A connected client whose handler for one kind of message (`kind`) holds the first frame
    // until release(), then records each frame's text in order: meanwhile the frames behind it
    // wait in the client's queues or are dropped. `out` holds the client's log from its start.
    class HeldHandlerClient {
    public:
        HeldHandlerClient(RelayClientTest& test, RelayOptions options, RelayHandler RelayHandlers::*kind) {
            options.handlers.*kind = [released = released_, started = started_, seen = seen_, seen_mutex = seen_mutex_](
                                         const Json& frame, RelayLink&) {
                *started = true;
                released.wait();
                std::lock_guard lock(*seen_mutex);
                seen->push_back(frame.at("text").get<std::string>());
            };
            client_ = test.start(std::move(options));
        }

        bool started() const { return started_->load(); }
        void release() { release_->set_value(); }
        std::vector<std::string> handled() const {
            std::lock_guard lock(*seen_mutex_);
            return *seen_;
        }

        StdoutCapture out;

    private:
        std::shared_ptr<std::promise<void>> release_ = std::make_shared<std::promise<void>>();
        std::shared_future<void> released_ = release_->get_future().share();
        std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
        std::shared_ptr<std::vector<std::string>> seen_ = std::make_shared<std::vector<std::string>>();
        std::shared_ptr<std::mutex> seen_mutex_ = std::make_shared<std::mutex>();
        std::unique_ptr<RelayClient> client_;
        // Ends first: the client's stop waits for its handler.
        const ReleaseOnExit release_on_exit_{release_};
    };

    static std::string url_nobody_serves() { return relay_url(irvo::test::unserved_base_url()); }

    RecordingClock clock_;
};

TEST_F(RelayClientTest, AuthenticatesThenPrintsAndIgnoresWhatNoHandlerTakes) {
    StdoutCapture out;
    auto client = start(relay_options(clock_));
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    EXPECT_EQ(cloud_.relay_received().front(), R"({"type": "auth", "token": "relay-key"})");
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connecting to "),
              std::vector<std::string>{"[WS_CLIENT] Connecting to " + relay_url(cloud_.base_url()) + "..."});
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connected!"),
              std::vector<std::string>{"[WS_CLIENT] Connected! user=7 email=user@example.com"});

    // A type is the sender's to choose: the log shows it on one line.
    for (const char* frame : {R"({"type": "pong"})", "not json", R"({"no_type": 1})", R"({"type": "mystery"})",
                              "[1, 2]", R"({"type": "auth_ok"})", R"({"type": "odd\r\n[WS_CLIENT] Connected!"})"}) {
        cloud_.relay_push(frame);
    }
    mark(out, "end");
    const std::vector<std::string> lines = out.lines();
    const auto after = std::find(lines.begin(), lines.end(), "[WS_CLIENT] Connected! user=7 email=user@example.com");
    EXPECT_EQ(
        std::vector<std::string>(after + 1, lines.end()),
        (std::vector<std::string>{
            "[WS_CLIENT] Invalid JSON received", "[WS_CLIENT] Received: type=", "[WS_CLIENT] Received: type=mystery",
            "[WS_CLIENT] Error: the frame is not a JSON object", "[WS_CLIENT] Received: type=auth_ok",
            "[WS_CLIENT] Received: type=odd [WS_CLIENT] Connected!", "[WS_CLIENT] Received: type=end"}));
    EXPECT_EQ(cloud_.relay_connections(), 1);

    // Outgoing frames: spaced JSON with everything outside ASCII escaped.
    const std::size_t sent = cloud_.relay_received().size();
    EXPECT_TRUE(client->send_frame(Json{{"type", "telegram_reply"}, {"chat_id", 5}, {"text", "é 🌅"}}));
    EXPECT_EQ(relay_message(cloud_, sent),
              R"({"type": "telegram_reply", "chat_id": 5, "text": "\u00e9 \ud83c\udf05"})");
    client->stop();
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->send_frame(Json{{"type", "telegram_reply"}}));
}

TEST_F(RelayClientTest, RelaysOverTlsWithTheCertificateBundle) {
    irvo::test::TempFolder folder;
    irvo::test::make_test_certificate(folder.path(), "cloud", "127.0.0.1");
    irvo::test::make_test_certificate(folder.path(), "stranger", "127.0.0.1");
    FakeCloud secure(
        fakes::FakeCloudTls{(folder.path() / "cloud.key").string(), (folder.path() / "cloud.pem").string()});
    irvo::test::ScopedEnv env;
    RelayOptions options = relay_options(clock_);
    const std::string url = relay_url(secure.base_url());
    ASSERT_TRUE(url.starts_with("wss://"));
    options.url = [url] { return url; };

    {
        // A certificate the bundle does not vouch for: no connection.
        env.set("SSL_CERT_FILE", (folder.path() / "stranger.pem").string());
        RecordingClock held(0);
        RelayOptions untrusted = options;
        untrusted.clock = &held;
        StdoutCapture out;
        auto client = start(untrusted, false);
        ASSERT_TRUE(held.wait_for_waits(1));
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Error: ").size(), 1u);
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Reconnecting in 1s...").size(), 1u);
        EXPECT_EQ(secure.relay_connections(), 0);
    }
    env.set("SSL_CERT_FILE", (folder.path() / "cloud.pem").string());
    StdoutCapture out;
    auto client = std::make_unique<RelayClient>(options);
    client->start();
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected! user=7"));
    secure.relay_push(R"({"type": "over-tls"})");
    EXPECT_TRUE(out.wait_for("[WS_CLIENT] Received: type=over-tls"));
    const std::size_t sent = secure.relay_received().size();
    EXPECT_TRUE(client->send_frame(Json{{"type", "slack_reply"}, {"channel", "C1"}, {"text", "hi"}}));
    EXPECT_EQ(relay_message(secure, sent), R"({"type": "slack_reply", "channel": "C1", "text": "hi"})");
}

TEST_F(RelayClientTest, FailedAttemptsBackOffUpToAMinute) {
    RecordingClock clock(8);
    RelayOptions options = relay_options(clock);
    const std::string nowhere = url_nobody_serves();
    options.url = [nowhere] { return nowhere; };
    StdoutCapture out;
    auto client = start(options, false);
    ASSERT_TRUE(clock.wait_for_waits(9));
    client->stop();
    const std::vector<std::chrono::milliseconds> waits = clock.waits();
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 9),
              (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
    const std::vector<std::string> reconnects = out.lines_starting("[WS_CLIENT] Reconnecting in ");
    ASSERT_GE(reconnects.size(), 8u);
    EXPECT_EQ(reconnects[0], "[WS_CLIENT] Reconnecting in 1s...");
    EXPECT_EQ(reconnects[6], "[WS_CLIENT] Reconnecting in 60s...");
    EXPECT_GE(out.lines_starting("[WS_CLIENT] Error: ").size(), 8u);
}

TEST_F(RelayClientTest, AnAuthenticatedConnectionStartsTheBackOffAgain) {
    // Two failed attempts, then the cloud answers: after each drop of an authenticated
    // connection the wait is one second again.
    RecordingClock clock(1000);
    RelayOptions options = relay_options(clock);
    const std::string nowhere = url_nobody_serves();
    const std::string real = relay_url(cloud_.base_url());
    auto attempts = std::make_shared<std::atomic<int>>(0);
    options.url = [=] { return ++*attempts <= 2 ? nowhere : real; };
    StdoutCapture out;
    auto client = start(options);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    cloud_.relay_drop();
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 2));
    cloud_.relay_drop();
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 3));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: "),
              std::vector<std::string>(2, "[WS_CLIENT] Connection closed: no close frame received or sent"));
    const std::vector<std::chrono::milliseconds> waits = clock.waits();
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin(), waits.begin() + 4),
              (std::vector<std::chrono::milliseconds>{1s, 2s, 1s, 1s}));

    // A normal close by the cloud prints no failure; another close code does.
    cloud_.relay_close(1000);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 4));
    cloud_.relay_close(1011);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 5));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: ").size(), 3u);
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: ").back(),
              "[WS_CLIENT] Connection closed: received 1011 ()");
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Reconnecting in 1s...").size(), 5u);
}

TEST_F(RelayClientTest, RefusedSilentAndMissingKeys) {
    {
        // Refused: the connection stays open 30 seconds, then the next attempt follows at once.
        cloud_.relay_auth(fakes::FakeRelayAuth::refuse);
        RecordingClock clock(1);
        StdoutCapture out;
        // Not waited for as connected: a refused connection counts as closed at once.
        auto client = start(relay_options(clock), false);
        ASSERT_TRUE(clock.wait_for_waits(2));
        EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{30s, 30s}));
        EXPECT_EQ(cloud_.relay_connections(), 2);
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Auth failed: "),
                  std::vector<std::string>(2, "[WS_CLIENT] Auth failed: Invalid token"));
        EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Reconnecting").empty());
        // Nothing can be relayed meanwhile: a sender learns it at once instead of waiting.
        EXPECT_FALSE(client->connected());
        EXPECT_FALSE(client->send_frame(Json{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", "hi"}}));
    }
    {
        // Silence: an error after the auth time-out, then the back-off.
        cloud_.relay_auth(fakes::FakeRelayAuth::silent);
        RecordingClock clock(0);
        RelayOptions options = relay_options(clock);
        options.timings.auth_timeout = 200ms;
        StdoutCapture out;
        auto client = start(options, false);
        ASSERT_TRUE(clock.wait_for_waits(1));
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Error: "),
                  std::vector<std::string>{"[WS_CLIENT] Error: no answer to the auth frame within 200 ms"});
        EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>{1s});
    }
    {
        // A message that comes first is the answer: a telegram message is a refusal, not handled.
        cloud_.relay_auth(fakes::FakeRelayAuth::silent);
        RecordingClock clock(0);
        RelayOptions options = relay_options(clock);
        auto handled = std::make_shared<std::atomic<int>>(0);
        options.handlers.telegram_message = [handled](const Json&, RelayLink&) { ++*handled; };
        StdoutCapture out;
        const std::size_t sent_before = cloud_.relay_received().size();
        auto client = start(options, false);
        ASSERT_TRUE(cloud_.wait_until([&] { return cloud_.relay_received().size() > sent_before; }, 20s));
        // Nothing goes out before the cloud has accepted the key.
        EXPECT_FALSE(client->connected());
        EXPECT_FALSE(client->send_frame(Json{{"type", "early"}}));
        EXPECT_EQ(cloud_.relay_received().size(), sent_before + 1);
        cloud_.relay_push(R"({"type": "telegram_message", "text": "hi", "chat_id": 1})");
        ASSERT_TRUE(clock.wait_for_waits(1));
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Auth failed: "),
                  std::vector<std::string>{"[WS_CLIENT] Auth failed: None"});
        EXPECT_EQ(*handled, 0);
    }
    {
        // No key: 30 seconds, again and again, until a key is stored; the wait is told once, with
        // the command that stores the key.
        store_key(std::nullopt);
        cloud_.relay_auth(fakes::FakeRelayAuth::accept);
        RecordingClock clock(2);
        StdoutCapture out;
        const int connections = cloud_.relay_connections();
        auto client = start(relay_options(clock), false);
        ASSERT_TRUE(clock.wait_for_waits(3));
        EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{30s, 30s, 30s}));
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] No local_api_key found, waiting 30s...").size(), 1u);
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] Chat, memory and messaging start once the cloud key is stored: "
                                     "bash scripts/set-cloud-key.sh")
                      .size(),
                  1u);
        EXPECT_EQ(cloud_.relay_connections(), connections);
        store_key("relay-key");
        clock.allow(1);
        EXPECT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    }
    {
        // The database down: the relay waits as it does without a key, but says, once, that the
        // database is unreachable and how to start it, never that no key is stored.
        cloud_.relay_auth(fakes::FakeRelayAuth::accept);
        RecordingClock clock(2);
        StdoutCapture out;
        auto down = std::make_unique<irvo::test::ScopedEnv>();
        down->set("IRVO_DB_HOST", "127.0.0.1");
        down->set("IRVO_DB_PORT", "1");
        const int connections = cloud_.relay_connections();
        auto client = start(relay_options(clock), false);
        ASSERT_TRUE(clock.wait_for_waits(3));  // the third wait holds the relay thread
        EXPECT_EQ(clock.waits(), (std::vector<std::chrono::milliseconds>{30s, 30s, 30s}));
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] The database"),
                  std::vector<std::string>{
                      "[WS_CLIENT] The database is unreachable (the connection was refused: no database server is "
                      "running there), so the cloud key cannot be read: "
                      "messaging starts once it is back. Start the embedded database with: "
                      "bash scripts/embedded-db.sh start"});
        EXPECT_EQ(out.lines_starting("[WS_CLIENT] DB error: ").size(), 3u);
        EXPECT_TRUE(out.lines_starting("[WS_CLIENT] No local_api_key").empty());
        EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Chat, memory and messaging").empty());
        EXPECT_EQ(cloud_.relay_connections(), connections);
        down.reset();  // the database is back
        clock.allow(1);
        EXPECT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    }
}

TEST_F(RelayClientTest, KeepsTheConnectionAliveAndDropsItWithoutPongs) {
    RelayOptions options = relay_options(clock_);
    options.timings.ping_interval = 50ms;
    options.timings.pong_timeout = 2s;  // far above a pong's time on a busy machine
    StdoutCapture out;
    auto client = start(options);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    EXPECT_TRUE(cloud_.wait_until([&] { return cloud_.relay_pings_received() >= 3; }, 20s));
    EXPECT_EQ(cloud_.relay_connections(), 1);
    EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Connection closed").empty());

    cloud_.relay_answer_pings(false);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connection closed: "));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: ").front(),
              "[WS_CLIENT] Connection closed: sent 1011 (internal error) keepalive ping timeout");
    EXPECT_TRUE(cloud_.wait_until([&] { return cloud_.relay_connections() >= 2; }, 20s));
}

TEST_F(RelayClientTest, HandlersRunInOrderOnTheirOwnThreadAndAFailureCostsOnlyItsFrame) {
    RelayOptions options = relay_options(clock_);
    auto seen = std::make_shared<std::vector<std::string>>();
    auto seen_mutex = std::make_shared<std::mutex>();
    options.handlers.telegram_message = [=](const Json& frame, RelayLink& relay) {
        const std::string text = frame.at("text").get<std::string>();
        if (text == "slow") std::this_thread::sleep_for(1500ms);
        {
            std::lock_guard lock(*seen_mutex);
            seen->push_back(text);
        }
        if (text == "boom") throw std::runtime_error("boom");
        relay.send_frame(Json{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", "re " + text}});
    };
    StdoutCapture out;
    auto client = start(options);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    const std::size_t before = cloud_.relay_received().size();
    for (const char* text : {"slow", "boom", "b", "c"}) {
        cloud_.relay_push(dumps_ascii(Json{{"type", "telegram_message"}, {"chat_id", 1}, {"text", text}}));
    }
    // While the slow handler runs, the connection answers the cloud's pings.
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Telegram: slow"));
    EXPECT_TRUE(cloud_.relay_ping(1000ms).has_value());
    mark(out, "end");
    EXPECT_EQ(*seen, (std::vector<std::string>{"slow", "boom", "b", "c"}));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Error: "), std::vector<std::string>{"[WS_CLIENT] Error: boom"});
    relay_message(cloud_, before + 2);
    const std::vector<std::string> received = cloud_.relay_received();
    EXPECT_EQ(std::vector<std::string>(received.end() - 3, received.end()),
              (std::vector<std::string>{R"({"type": "telegram_reply", "chat_id": 1, "text": "re slow"})",
                                        R"({"type": "telegram_reply", "chat_id": 1, "text": "re b"})",
                                        R"({"type": "telegram_reply", "chat_id": 1, "text": "re c"})"}));
    EXPECT_EQ(cloud_.relay_connections(), 1);
    EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Reconnecting").empty());
}

// While the handlers are behind, reading goes on: pings are answered, frames past the queue's
// limit are dropped with a line, and the relay idles instead of spinning.
TEST_F(RelayClientTest, KeepsAnsweringPingsAndDropsFloodsWhileTheHandlersAreBehind) {
    RelayOptions options = relay_options(clock_);
    options.timings.ping_interval = 50ms;
    options.max_incoming_frames = 2;
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto handled = std::make_shared<std::atomic<int>>(0);
    options.handlers.telegram_message = [released, handled](const Json&, RelayLink&) {
        released.wait();
        ++*handled;
    };
    StdoutCapture out;
    auto client = start(options);
    const ReleaseOnExit release_on_exit{release};  // before the client stops, which waits for its handler
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    cloud_.relay_push(dumps_ascii(Json{{"type", "telegram_message"}, {"chat_id", 1}, {"text", "busy"}}));
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Telegram: busy"));
    for (int i = 0; i < 300; ++i) {
        cloud_.relay_push(dumps_ascii(Json{{"type", "telegram_message"}, {"chat_id", 1}, {"text", "flood"}}));
    }
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Handlers are behind (2 frames wait): dropping incoming frames"));
    // The flood is read to its end and the connection still answers the cloud's pings.
    EXPECT_TRUE(cloud_.relay_ping(5000ms).has_value());
    EXPECT_EQ(cloud_.relay_connections(), 1);

    // Waiting with 50 ms keepalives takes about 0.02 CPU seconds a second on an idle machine, and
    // several times that on a loaded one; a reader that spins takes a whole core while it lasts.
    const double cpu = irvo::test::process_cpu_seconds_of([] { std::this_thread::sleep_for(3s); });
    EXPECT_LT(cpu, 0.75) << "CPU seconds used in 3 s of waiting";

    release->set_value();
    // The frame that ran and the two that waited; then there is room again.
    ASSERT_TRUE(irvo::test::eventually([&] { return *handled == 3; }, 20s));
    mark(out, "end");
    EXPECT_EQ(*handled, 3);
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Dropped "),
              std::vector<std::string>{"[WS_CLIENT] Dropped 298 frames while the handlers were behind"});
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Handlers are behind").size(), 1u);
}

// A frame that could not go out while the relay was down goes out once it is back, unless it
// waited too long.
TEST_F(RelayClientTest, FramesHeldWhileDownGoOutWhenTheRelayIsBack) {
    RecordingClock clock(0);  // no reconnect wait passes until allowed
    auto url = std::make_shared<std::string>(url_nobody_serves());
    auto url_mutex = std::make_shared<std::mutex>();
    RelayOptions options = relay_options(clock);
    options.url = [url, url_mutex] {
        std::lock_guard lock(*url_mutex);
        return *url;
    };
    options.timings.hold_window = 1500ms;
    StdoutCapture out;
    auto client = start(options, false);
    ASSERT_TRUE(clock.wait_for_waits(1));
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->send_frame(Json{{"type", "lost"}}));
    EXPECT_EQ(client->send_or_hold(Json{{"type", "too-old"}}).kind, Delivery::Kind::held);
    std::this_thread::sleep_for(2s);
    const Delivery kept = client->send_or_hold(Json{{"type", "kept"}});
    EXPECT_EQ(kept.kind, Delivery::Kind::held);
    EXPECT_EQ(kept.failure, "no relay connection");
    {
        std::lock_guard lock(*url_mutex);
        *url = relay_url(cloud_.base_url());
    }
    const std::size_t before = cloud_.relay_received().size();
    clock.allow(1);
    EXPECT_EQ(relay_message(cloud_, before), R"({"type": "auth", "token": "relay-key"})");
    EXPECT_EQ(relay_message(cloud_, before + 1), R"({"type": "kept"})");
    EXPECT_TRUE(out.wait_for("[WS_CLIENT] Sending 1 held frames"));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Dropped "),
              std::vector<std::string>{"[WS_CLIENT] Dropped 1 held frames: not sent within 1500 ms"});
    mark(out, "end");
    EXPECT_EQ(cloud_.relay_received().size(), before + 2);
}

// A reply the relay could not send at once, with the connection up all along, goes out once as
// soon as the relay can, or is dropped with a line once its hold time has passed; either way on
// the one connection.
TEST_F(RelayClientTest, AHeldFrameGoesOutOnceWithoutAReconnectOrIsDroppedAfterItsHoldTime) {
    // The relay thread is kept busy while it reads a "busy" message, so a sender's wait runs out.
    struct Busy {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> inside{false};
        void let_go() {
            try {
                release.set_value();
            } catch (const std::future_error&) {
            }
        }
    };
    // Lets the relay thread go before its client stops, whatever happens in between.
    struct LetGo {
        std::shared_ptr<Busy> busy;
        ~LetGo() { busy->let_go(); }
    };
    const auto busy_options = [&](std::shared_ptr<Busy> busy, std::chrono::milliseconds hold) {
        RelayOptions options = relay_options(clock_);
        options.timings.send_wait = 100ms;
        options.timings.hold_window = hold;
        options.sender_of = [busy](const std::string& message) {
            if (message.find("\"busy\"") != std::string::npos) {
                busy->inside = true;
                busy->released.wait();
            }
            return relay_frame_sender(message);
        };
        return options;
    };
    const auto count = [&](const std::string& frame) {
        const std::vector<std::string> received = cloud_.relay_received();
        return std::count(received.begin(), received.end(), frame);
    };
    StdoutCapture out;
    {
        auto busy = std::make_shared<Busy>();
        auto client = start(busy_options(busy, 120s));
        LetGo let_go{busy};
        ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
        cloud_.relay_push(R"({"type": "busy"})");
        ASSERT_TRUE(irvo::test::eventually([&] { return busy->inside.load(); }, 20s));
        const Delivery delivery =
            client->send_or_hold(Json{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", "once"}});
        EXPECT_EQ(delivery.kind, Delivery::Kind::held);
        EXPECT_EQ(delivery.failure, "not sent within 100 ms");
        busy->let_go();
        const std::string once = R"({"type": "telegram_reply", "chat_id": 1, "text": "once"})";
        EXPECT_TRUE(cloud_.wait_until([&] { return count(once) > 0; }, 20s));
        mark(out, "end-1");
        EXPECT_EQ(count(once), 1);
    }
    {
        auto busy = std::make_shared<Busy>();
        auto client = start(busy_options(busy, 300ms));
        LetGo let_go{busy};
        ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 2));
        const int connections = cloud_.relay_connections();
        cloud_.relay_push(R"({"type": "busy"})");
        ASSERT_TRUE(irvo::test::eventually([&] { return busy->inside.load(); }, 20s));
        EXPECT_EQ(client->send_or_hold(Json{{"type", "too-late"}}).kind, Delivery::Kind::held);
        EXPECT_THROW(client->send_frame(Json{{"type", "given-up"}}), RelaySendError);
        std::this_thread::sleep_for(600ms);  // past the hold time
        busy->let_go();
        ASSERT_TRUE(out.wait_for("[WS_CLIENT] Dropped 1 held frames: not sent within 300 ms"));
        mark(out, "end-2");
        // A frame the sender gave up on is taken back, never sent late.
        EXPECT_EQ(count(R"({"type": "too-late"})"), 0);
        EXPECT_EQ(count(R"({"type": "given-up"})"), 0);
        EXPECT_EQ(cloud_.relay_connections(), connections);
    }
    EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Reconnecting").empty());
}

// A reply the sender gave up on while the relay was still writing it to a slow peer goes out whole
// and exactly once: on the same connection when the peer catches up, else on the next connection
// when this one ended in the middle of it (the write timed out, the keep-alive gave up on a ping
// that waits behind the unread frame, the peer dropped the connection). A peer that never takes it
// gets the drop line instead.
TEST_F(RelayClientTest, AHeldFrameCutOffInItsWriteGoesOutWholeOnceOrIsDropped) {
    enum class End { none, write_time_out, keep_alive, peer_drops };
    struct Case {
        std::string name;
        End end;
        std::size_t size;                      // of the reply's text
        std::optional<std::size_t> read_rate;  // the peer's pace while the reply is written
        std::string closed;                    // the client's line when the connection ends
    };
    const std::size_t big = 6u << 20;  // more than the connection's buffers hold
    const std::vector<Case> cases = {
        {"slow peer catches up", End::none, big, 4u << 20, ""},
        {"write times out", End::write_time_out, big, 0, "[WS_CLIENT] Connection closed: send failed: "},
        {"ping waits behind the frame", End::keep_alive, 256u << 10, 0,
         "[WS_CLIENT] Connection closed: sent 1011 (internal error) keepalive ping timeout"},
        {"peer drops the connection", End::peer_drops, big, 0, "[WS_CLIENT] Connection closed: "},
    };
    const auto copies = [&](const std::string& frame) {
        const std::vector<std::string> received = cloud_.relay_received();
        return std::count(received.begin(), received.end(), frame);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.relay_read_rate(std::nullopt);
        RelayOptions options = relay_options(clock_);
        options.timings.send_wait = 100ms;
        // The time-outs stay well above the stalls of a loaded machine, so that only the unread
        // frame ends a connection: the write that waits on a peer reading nothing, the ping behind it
        // (a pong is waited for as long as the relay waits for one).
        if (c.end == End::write_time_out) options.timings.frame_timeout = 2s;
        if (c.end == End::keep_alive) options.timings.ping_interval = 50ms;
        StdoutCapture out;
        auto client = start(options);
        ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
        const int connections = cloud_.relay_connections();
        const int cut = cloud_.relay_cut_messages();
        cloud_.relay_read_rate(c.read_rate);
        const Json reply{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", c.name + std::string(c.size, 'x')}};
        const std::string frame = dumps_ascii(reply);

        const Delivery delivery = client->send_or_hold(reply);
        EXPECT_EQ(delivery.kind, Delivery::Kind::held);
        EXPECT_EQ(delivery.failure, "not sent within 100 ms");
        if (c.end == End::peer_drops) cloud_.relay_drop();
        if (c.end != End::none) {
            ASSERT_TRUE(out.wait_for(c.closed, 1, 60s));
            cloud_.relay_read_rate(std::nullopt);
        }
        ASSERT_TRUE(irvo::test::eventually([&] { return copies(frame) > 0; }, 30s, 50ms));
        mark(out, "end");
        EXPECT_EQ(copies(frame), 1);
        EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Dropped ").empty());
        if (c.end == End::none) {
            EXPECT_EQ(cloud_.relay_connections(), connections);
            EXPECT_TRUE(out.lines_starting("[WS_CLIENT] Connection closed").empty());
        } else {
            // The first connection ended inside the frame (the peer that dropped it had read
            // nothing); the frame went out whole on the next.
            if (c.end != End::peer_drops) {
                EXPECT_GT(cloud_.relay_cut_messages(), cut);
            }
            EXPECT_GT(cloud_.relay_connections(), connections);
            EXPECT_EQ(out.lines_starting("[WS_CLIENT] Sending 1 held frames").size(), 1u);
            const std::vector<std::string> received = cloud_.relay_received();
            const auto copy = std::find(received.begin(), received.end(), frame);
            ASSERT_NE(copy, received.end());
            EXPECT_EQ(*std::prev(copy), R"({"type": "auth", "token": "relay-key"})");
        }
    }

    // A peer that never reads it: the reply is dropped with a line once its hold time has passed,
    // and never arrives. Its write times out after the hold time, which ends the connection; the
    // reply is dropped before the next connection is made, so no other time limit is near.
    RelayOptions options = relay_options(clock_);
    options.timings.send_wait = 100ms;
    options.timings.frame_timeout = 2s;
    options.timings.hold_window = 1s;
    StdoutCapture out;
    cloud_.relay_read_rate(std::nullopt);
    auto client = start(options);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    cloud_.relay_read_rate(0);
    const Json reply{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", std::string(big, 'y')}};
    EXPECT_EQ(client->send_or_hold(reply).kind, Delivery::Kind::held);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Dropped 1 held frames: not sent within 1s"));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: send failed: ").size(), 1u);
    cloud_.relay_read_rate(std::nullopt);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 2));
    mark(out, "dropped");
    EXPECT_EQ(copies(dumps_ascii(reply)), 0);
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Dropped ").size(), 1u);
}

// Replies go out only on a connection whose key the cloud accepted: one given while the cloud
// refuses the key is held and goes out once, after the next accepted authentication.
TEST_F(RelayClientTest, RepliesWaitForAnAcceptedKeyAndGoOutOnce) {
    cloud_.relay_auth(fakes::FakeRelayAuth::refuse);
    RecordingClock clock(0);  // the refused wait holds until allowed
    StdoutCapture out;
    auto client = start(relay_options(clock), false);
    ASSERT_TRUE(clock.wait_for_waits(1));
    EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>{30s});
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(client->send_frame(Json{{"type", "plain"}}));
    const Json reply{{"type", "telegram_reply"}, {"chat_id", 1}, {"text", "after the key"}};
    const Delivery delivery = client->send_or_hold(reply);
    EXPECT_EQ(delivery.kind, Delivery::Kind::held);
    EXPECT_EQ(delivery.failure, "no relay connection");
    EXPECT_EQ(cloud_.relay_received(), std::vector<std::string>{R"({"type": "auth", "token": "relay-key"})"});

    cloud_.relay_auth(fakes::FakeRelayAuth::accept);
    clock.allow(1);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    EXPECT_EQ(relay_message(cloud_, 2), dumps_ascii(reply));
    EXPECT_TRUE(out.wait_for("[WS_CLIENT] Sending 1 held frames"));
    mark(out, "end");
    EXPECT_EQ(cloud_.relay_received(),
              (std::vector<std::string>{R"({"type": "auth", "token": "relay-key"})",
                                        R"({"type": "auth", "token": "relay-key"})", dumps_ascii(reply)}));
}

// A notice for the user's chat given while the relay is down goes out once the cloud accepts the
// key again: the new connection wakes the handler thread, which sleeps meanwhile.
TEST_F(RelayClientTest, ANoticeHeldWhileDownGoesOutOnTheNextConnection) {
    pair_chat(42);
    cloud_.relay_auth(fakes::FakeRelayAuth::refuse);
    RecordingClock clock(0);  // the refused wait holds until allowed
    StdoutCapture out;
    auto client = start(relay_options(clock), false);
    ASSERT_TRUE(clock.wait_for_waits(1));
    auto sent = std::make_shared<std::atomic<bool>>(false);
    notify_owner(*client, "a drafted reply", [sent] { *sent = true; });
    EXPECT_EQ(out.lines_starting("[EMAIL AUTO] Notice held until the user's Telegram chat is known").size(), 1u);
    EXPECT_FALSE(sent->load());

    cloud_.relay_auth(fakes::FakeRelayAuth::accept);
    clock.allow(1);
    const Json notice = parse_json(relay_message(cloud_, 2));
    EXPECT_EQ(notice, (Json{{"type", "telegram_reply"}, {"chat_id", 42}, {"text", "a drafted reply"}}));
    EXPECT_TRUE(irvo::test::eventually([&] { return sent->load(); }, 20s));
}

// An idle relay sleeps: connected with nothing to do, backing off from a cloud that has no relay,
// or waiting for a key, its threads wake only for deadlines of their own (the keep-alive ping
// every 30 s, the reconnect wait that the test's clock holds), so none comes in the three seconds
// watched; threads that looked around every second would wake three to six times. One is allowed
// for a wake-up still under way when the watch begins.
TEST_F(RelayClientTest, AnIdleRelaySleeps) {
    const auto wakeups_while_idle = [](const RelayClient& client) {
        const std::size_t before = client.wakeups_for_tests();
        std::this_thread::sleep_for(3s);
        return client.wakeups_for_tests() - before;
    };
    {
        StdoutCapture out;
        auto client = start(relay_options(clock_));
        ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
        mark(out, "settled");
        EXPECT_LE(wakeups_while_idle(*client), 1u) << "connected";
    }
    {
        RecordingClock clock(0);  // the first reconnect wait lasts until the client stops
        RelayOptions options = relay_options(clock);
        const std::string nowhere = url_nobody_serves();
        options.url = [nowhere] { return nowhere; };
        auto client = start(options, false);
        ASSERT_TRUE(clock.wait_for_waits(1));
        EXPECT_LE(wakeups_while_idle(*client), 1u) << "backing off";
    }
    {
        store_key(std::nullopt);
        RecordingClock clock(0);
        auto client = start(relay_options(clock), false);
        ASSERT_TRUE(clock.wait_for_waits(1));
        EXPECT_EQ(clock.waits(), std::vector<std::chrono::milliseconds>{30s});
        EXPECT_LE(wakeups_while_idle(*client), 1u) << "no key";
    }
}

// The user's own chat is served ahead of what strangers have queued, and one sender may queue
// only so much; what is dropped is logged without its text.
TEST_F(RelayClientTest, TheUsersChatGoesAheadOfAStrangersBoundedFlood) {
    pair_chat(42);
    ASSERT_EQ(owner_chat_id(), 42);  // known, as after the user's earlier messages
    RelayOptions options = relay_options(clock_);
    options.max_incoming_per_sender = 3;
    options.max_incoming_frames = 5;
    HeldHandlerClient held(*this, options, &RelayHandlers::telegram_message);
    const StdoutCapture& out = held.out;
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    const auto push = [&](int chat, const std::string& text) {
        cloud_.relay_push(dumps_ascii(Json{{"type", "telegram_message"}, {"chat_id", chat}, {"text", text}}));
    };
    push(43, "busy");
    ASSERT_TRUE(irvo::test::eventually([&] { return held.started(); }, 20s));
    for (int i = 1; i <= 10; ++i) push(43, "stranger " + std::to_string(i));  // 3 wait, 7 dropped
    for (int i = 1; i <= 3; ++i) push(44, "other " + std::to_string(i));      // 2 wait: the queue is full
    push(42, "owner");                                                        // makes room for itself
    ASSERT_TRUE(cloud_.relay_ping(5000ms).has_value());  // everything before the ping has been read
    held.release();
    ASSERT_TRUE(irvo::test::eventually([&] { return held.handled().size() == 6; }, 20s));
    mark(out, "end");
    EXPECT_EQ(held.handled(),
              (std::vector<std::string>{"busy", "owner", "stranger 1", "stranger 2", "stranger 3", "other 1"}));
    std::vector<std::string> dropped = out.lines_starting("[WS_CLIENT] Dropp");
    EXPECT_EQ(dropped,
              (std::vector<std::string>{
                  "[WS_CLIENT] Dropping frames of telegram chat 43: 3 wait, the most one sender may have waiting",
                  "[WS_CLIENT] Dropped a waiting frame of telegram chat 44 to make room for telegram chat 42",
                  "[WS_CLIENT] Dropped 1 frames while the handlers were behind",
                  "[WS_CLIENT] Dropped 7 frames of telegram chat 43 (at most 3 of one sender wait)"}));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Handlers are behind (5 frames wait)").size(), 1u);
}

// Two senders whose labels are cut alike (the same first characters and length) are still two
// senders: one's flood does not drop the other's messages.
TEST_F(RelayClientTest, SendersWhoseLabelsAreCutAlikeKeepTheirOwnQueues) {
    const std::string a = "C" + std::string(100, 'x') + "a";
    const std::string b = "C" + std::string(100, 'x') + "b";
    ASSERT_EQ(relay_frame_sender(dumps_ascii(Json{{"type", "slack_message"}, {"channel", a}})).label,
              relay_frame_sender(dumps_ascii(Json{{"type", "slack_message"}, {"channel", b}})).label);
    RelayOptions options = relay_options(clock_);
    options.max_incoming_per_sender = 2;
    HeldHandlerClient held(*this, options, &RelayHandlers::slack_message);
    const StdoutCapture& out = held.out;
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    const auto push = [&](const std::string& channel, const std::string& text) {
        cloud_.relay_push(dumps_ascii(Json{{"type", "slack_message"}, {"channel", channel}, {"text", text}}));
    };
    push(a, "busy");
    ASSERT_TRUE(irvo::test::eventually([&] { return held.started(); }, 20s));
    for (int i = 1; i <= 4; ++i) push(a, "a " + std::to_string(i));  // 2 wait, 2 dropped
    push(b, "b 1");                                                  // waits in its own queue
    ASSERT_TRUE(cloud_.relay_ping(5000ms).has_value());              // everything before the ping has been read
    held.release();
    ASSERT_TRUE(irvo::test::eventually([&] { return held.handled().size() == 4; }, 20s));
    mark(out, "end");
    EXPECT_EQ(held.handled(), (std::vector<std::string>{"busy", "a 1", "a 2", "b 1"}));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Dropping frames of slack channel ").size(), 1u);
}

TEST_F(RelayClientTest, FragmentsJoinAndAnOversizedMessageClosesTheConnection) {
    RelayOptions options = relay_options(clock_);
    options.max_message_bytes = 1000;
    StdoutCapture out;
    auto client = start(options);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!"));
    const int text = static_cast<int>(WebSocket::FRAME_OP_TEXT);
    const int more = static_cast<int>(WebSocket::FRAME_OP_CONT);
    const int fin = static_cast<int>(WebSocket::FRAME_FLAG_FIN);
    cloud_.relay_push_frame(R"({"type": "frag)", text);
    cloud_.relay_push_frame("ping in between", fin | static_cast<int>(WebSocket::FRAME_OP_PING));
    cloud_.relay_push_frame("mented-", more);
    cloud_.relay_push_frame(R"(message"})", fin | more);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Received: type=fragmented-message"));
    EXPECT_EQ(cloud_.relay_connections(), 1);

    cloud_.relay_push(dumps_ascii(Json{{"type", std::string(1200, 'x')}}));
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connection closed: "));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: ").front(),
              "[WS_CLIENT] Connection closed: sent 1009 (message too big)");
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connected!", 2));
    // Fragments that together pass the cap are refused the same way.
    for (int i = 0; i < 3; ++i) cloud_.relay_push_frame(std::string(400, 'y'), i == 0 ? text : more);
    ASSERT_TRUE(out.wait_for("[WS_CLIENT] Connection closed: ", 2));
    EXPECT_EQ(out.lines_starting("[WS_CLIENT] Connection closed: ").back(),
              "[WS_CLIENT] Connection closed: sent 1009 (message too big)");
}

}  // namespace
}  // namespace irvo::messaging::test
