#pragma once

// The messaging area under test: a database of its own with the schema and the local user's
// cloud key, a fake cloud service (with its relay socket) that the settings point at, and a
// stand-in for the system's own chat route "/api/chat/stream" served on the loopback address,
// which the bridges find as the served port.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/http/http.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/http/http_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/eventually.h"
#include "tests/support/stdout_capture.h"

namespace irvo::messaging::test {

using namespace std::chrono_literals;
using fakes::FakeCloud;
using fakes::FakeReply;
using fakes::json_reply;
using irvo::test::StdoutCapture;

// One chat event, as the turn engine writes it.
inline std::string chat_event(const std::string& name, const Json& data) {
    return "event: " + name + "\ndata: " + dumps_ascii(data) + "\n\n";
}

inline std::string delta_event(const std::string& text) {
    return chat_event("message", Json{{"delta", text}});
}

// A stand-in for the chat route: answers each POST "/api/chat/stream" with the scripted stream (or
// status), as the real route does, and records what it was asked and who asked.
class StandInChat {
public:
    struct Call {
        Json body;
        TurnOrigin origin;
    };

    StandInChat() {
        app_.add_route("POST", "/api/chat/stream", {json_body_param()}, [this](Request& request) -> Response {
            Script script;
            {
                std::lock_guard lock(mutex_);
                calls_.push_back({request.body(), turn_origin(request)});
                script = script_;
            }
            const Json& message = request.body().value("message", Json(""));
            if (message.is_string() && message.get<std::string>().empty()) {
                throw HttpError(400, "message is required");
            }
            if (script.status != 200) {
                throw HttpError(script.status, "scripted failure");
            }
            return Response::stream("text/event-stream", [script](StreamWriter& out) {
                for (const std::string& chunk : script.chunks) {
                    std::this_thread::sleep_for(script.pause);
                    out.write(chunk);
                }
            });
        });
        served_ = std::make_unique<http_test::Served>(app_);
        set_served_port(served_->port());
    }

    // The answer of every later call: these chunks (each after `pause`), or an error status.
    void answer(std::vector<std::string> chunks, int status = 200, std::chrono::milliseconds pause = 0ms) {
        std::lock_guard lock(mutex_);
        script_ = Script{std::move(chunks), status, pause};
    }

    // A whole turn: each text as a delta, between a status and the closing events.
    void answer_text(const std::vector<std::string>& pieces) {
        std::vector<std::string> chunks{chat_event("status", Json{{"text", "Thinking"}})};
        for (const std::string& piece : pieces) chunks.push_back(delta_event(piece));
        chunks.push_back(chat_event("message", Json{{"done", true}}));
        chunks.push_back(chat_event("done", Json::object()));
        answer(std::move(chunks));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    int port() const { return served_->port(); }

private:
    struct Script {
        std::vector<std::string> chunks;
        int status = 200;
        std::chrono::milliseconds pause{0};
    };

    Application app_;
    mutable std::mutex mutex_;
    Script script_;            // guarded by mutex_
    std::vector<Call> calls_;  // guarded by mutex_
    std::unique_ptr<http_test::Served> served_;
};

// A clock whose waits take no time: it records them and moves its own time on. Only the first
// `allowed` waits pass; a later one holds until allow() lets it pass or the stop request comes.
class RecordingClock : public Clock {
public:
    explicit RecordingClock(std::size_t allowed = 1000,
                            std::chrono::system_clock::time_point start = std::chrono::system_clock::now())
        : now_(start), allowed_(allowed) {}

    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool wait(std::chrono::milliseconds duration, const StopSignal& stop) override {
        std::size_t number = 0;
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(duration);
            number = waits_.size();
        }
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (number <= allowed_) {
                    now_ += duration;
                    break;
                }
            }
            if (stop.requested()) return false;
            stop.wait_for(2ms);
        }
        return !stop.requested();
    }

    // Lets `more` further waits pass.
    void allow(std::size_t more) {
        std::lock_guard lock(mutex_);
        allowed_ += more;
    }

    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    bool wait_for_waits(std::size_t count, std::chrono::milliseconds timeout = 20s) const {
        return irvo::test::eventually([&] { return waits().size() >= count; }, timeout, 2ms);
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;     // guarded by mutex_
    std::vector<std::chrono::milliseconds> waits_;  // guarded by mutex_
    std::size_t allowed_;                           // guarded by mutex_
};

// A relay link that records what is sent on it.
class RecordingLink : public RelayLink {
public:
    bool connected() const override { return open; }
    bool send_frame(const Json& frame) override {
        if (!open) return false;
        if (fail_sends) throw RelaySendError("connection lost");
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        return true;
    }
    std::vector<Json> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    std::atomic<bool> open{true};
    std::atomic<bool> fail_sends{false};

private:
    mutable std::mutex mutex_;
    std::vector<Json> frames_;
};

// The database, the settings at the fake cloud, the stored cloud key and the stand-in chat route.
class MessagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        point_settings_at(cloud_.base_url());
        irvo::test::printed_lines(storage::init_db);
        user_id_ = storage::ensure_local_user_id();
        store_key("relay-key");
        set_messaging_mode("mini");
        set_pending_email_draft(std::nullopt);
        forget_owner_chat_id();
        set_owner_chat_timings_for_tests(OwnerChatTimings{});
        forget_owner_notices_for_tests();
    }

    static void point_settings_at(const std::string& base_url, const std::string& pack = "general") {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack;
        settings.ACTIVE_PACK = *launcher::find_pack(pack);
        settings.CLOUD_BASE_URL = base_url;
        core::install_settings(settings);
    }

    void store_key(const std::optional<std::string>& key) { storage::upsert_local_settings(user_id_, key); }

    // The cloud's answer to the chat-id lookup (a pairing change: the kept owner's chat is
    // forgotten, as the pairing route does).
    void pair_chat(const Json& chat_id) {
        pair_chat_without_forgetting(chat_id);
        forget_owner_chat_id();
    }
    void pair_chat_without_forgetting(const Json& chat_id) {
        FakeReply reply;
        reply.body = dumps_ascii(Json{{"chat_id", chat_id}});
        cloud_.on("GET", "/api/local/telegram/chat_id", reply);
    }

    // Relay options for the fake cloud: short waits on `clock`.
    RelayOptions relay_options(Clock& clock) {
        RelayOptions options;
        const std::string url = relay_url(cloud_.base_url());
        options.url = [url] { return url; };
        options.clock = &clock;
        return options;
    }

    // The message number `index` that the fake's relay received, once it has come.
    static std::string relay_message(const FakeCloud& cloud, std::size_t index) {
        EXPECT_TRUE(cloud.wait_until([&] { return cloud.relay_received().size() > index; }, 20s)) << index;
        const std::vector<std::string> received = cloud.relay_received();
        return index < received.size() ? received[index] : std::string();
    }

    // The conversation titled `title` of user 1, if there is one.
    static std::optional<std::int64_t> conversation_titled(const std::string& title) {
        storage::DbScope scope = storage::db();
        const pqxx::result rows = scope.exec("SELECT id FROM conversations WHERE title = $1 AND user_id = 1", title);
        if (rows.empty()) return std::nullopt;
        return rows[0][0].as<std::int64_t>();
    }

    irvo::test::TestDatabase database_;
    FakeCloud cloud_;
    StandInChat chat_;
    UserId user_id_;
};

// The fixture with a relay client connected to the fake cloud: frames pushed by the fake reach
// the real handlers, whose replies the fake records.
class RelayedTest : public MessagingTest {
protected:
    void SetUp() override {
        MessagingTest::SetUp();
        RelayOptions options = relay_options(clock_);
        options.handlers = counted(options.handlers);
        relay_ = std::make_unique<RelayClient>(std::move(options));
        relay_->start();
        ASSERT_TRUE(cloud_.wait_until([this] { return relay_->connected() && !cloud_.relay_received().empty(); }, 20s));
        baseline_ = cloud_.relay_received().size();
    }

    void TearDown() override { relay_.reset(); }

    // Pushes one frame for a bridge handler and waits for `replies` frames back and for the handler
    // to have returned; answers the replies parsed. A handler sends its reply before it is done
    // (the pending e-mail draft is kept, and the reply logged, only once the send has completed),
    // so the replies alone do not show that the frame's handling is over.
    std::vector<Json> exchange(const Json& frame, std::size_t replies = 1) {
        const std::size_t before = cloud_.relay_received().size();
        const std::size_t handled = handled_.load();
        cloud_.relay_push(dumps_ascii(frame));
        EXPECT_TRUE(cloud_.wait_until(
            [&] { return cloud_.relay_received().size() >= before + replies && handled_.load() > handled; }, 30s))
            << dumps_ascii(frame);
        const std::vector<std::string> received = cloud_.relay_received();
        std::vector<Json> parsed;
        for (std::size_t i = before; i < received.size(); ++i) parsed.push_back(parse_json(received[i]));
        return parsed;
    }

    // Pushes one frame whose handling sends nothing back, and waits until it has been handled: a
    // later frame of unknown type has been printed.
    void push_silent(const Json& frame, const StdoutCapture& out) {
        static int marker = 0;
        const std::string type = "handled-" + std::to_string(++marker);
        cloud_.relay_push(dumps_ascii(frame));
        cloud_.relay_push(dumps_ascii(Json{{"type", type}}));
        EXPECT_TRUE(out.wait_for("[WS_CLIENT] Received: type=" + type));
    }

    // Holds the handler thread's tick off until resume_ticks(): a tick under way has ended when
    // this returns, and no other starts, so waiting notices go out only where the test sends them.
    void pause_ticks() {
        std::lock_guard lock(tick_mutex_);
        ticks_paused_ = true;
    }
    void resume_ticks() {
        {
            std::lock_guard lock(tick_mutex_);
            ticks_paused_ = false;
        }
        relay_->wake_handlers();
    }

    std::atomic<std::size_t> handled_{0};  // frames the handlers are done with; outlives the client
    std::mutex tick_mutex_;                // held while a tick runs; outlives the client
    bool ticks_paused_ = false;            // guarded by tick_mutex_
    RecordingClock clock_;
    std::unique_ptr<RelayClient> relay_;
    std::size_t baseline_ = 0;

private:
    // The handlers, each counting in `handled_` the frames it has returned from (or failed on).
    RelayHandlers counted(const RelayHandlers& handlers) {
        const auto count = [this](RelayHandler inner) -> RelayHandler {
            if (!inner) return inner;
            return [this, inner = std::move(inner)](const Json& frame, RelayLink& relay) {
                struct Done {
                    std::atomic<std::size_t>& handled;
                    ~Done() { ++handled; }
                } done{handled_};
                inner(frame, relay);
            };
        };
        std::function<std::optional<std::chrono::steady_clock::time_point>(RelayLink&)> tick;
        if (handlers.tick) {
            tick = [this, inner = handlers.tick](RelayLink& relay) {
                std::lock_guard lock(tick_mutex_);
                return ticks_paused_ ? std::nullopt : inner(relay);  // resume_ticks wakes it
            };
        }
        return RelayHandlers{count(handlers.telegram_message), count(handlers.slack_message),
                             count(handlers.email_notification), std::move(tick)};
    }
};

}  // namespace irvo::messaging::test
