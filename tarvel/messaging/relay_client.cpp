#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <deque>
#include <future>
#include <random>
#include <system_error>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging_internal.h"
#include "tarvel/messaging/relay_socket.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// Thrown inside the relay thread when the client stops.
struct Stopped {};

// One frame waiting for the relay thread, and its sender waiting for the outcome.
struct Outgoing {
    std::string text;
    std::promise<void> outcome;
    std::atomic<bool> abandoned{false};  // the sender stopped waiting: do not send it any more
};

enum class Phase { authenticating, relaying };

// A frame that could not go out while the relay was down, kept until it is back or too late.
struct Held {
    std::string text;
    std::chrono::steady_clock::time_point until;
};

milliseconds until(SteadyTime when) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(when - std::chrono::steady_clock::now()));
}

std::string ping_payload() {
    static thread_local std::mt19937 random{std::random_device{}()};
    std::string payload(4, '\0');
    for (char& byte : payload) {
        byte = static_cast<char>(random() & 0xff);
    }
    return payload;
}

std::string member_or_none(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? "None" : py_str(*found);
}

}  // namespace

struct RelayClient::Parts {
    explicit Parts(RelayOptions chosen) : options(std::move(chosen)) {}

    RelayOptions options;
    StopSignal stop;
    std::atomic<bool> connected{false};
    int wake_fd = -1;

    std::mutex mutex;
    std::condition_variable outgoing_room;             // a place in `outgoing` came free
    std::condition_variable incoming_ready;            // `incoming` got a frame, or stopping
    std::deque<std::shared_ptr<Outgoing>> outgoing;    // guarded by mutex
    std::deque<std::string> incoming;                  // guarded by mutex
    std::size_t incoming_bytes = 0;                    // guarded by mutex
    std::size_t dropped = 0;                           // guarded by mutex: frames dropped in this flood
    std::deque<Held> held;                             // guarded by mutex
    bool started = false;                              // guarded by mutex

    std::thread relay_thread;
    std::thread handler_thread;
    // The relay thread's own: why the relay waits for a key, as last told.
    enum class KeyWait { none, not_stored, database_unreachable, database_failed } told_key_wait = KeyWait::none;

    // ---- shared by both sides

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
    }

    void drain_wake() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
    }

    void set_connected() {
        std::lock_guard lock(mutex);
        connected = true;
    }

    // `_ws_connection` = null: frames still queued for the connection fail.
    void set_disconnected() {
        std::deque<std::shared_ptr<Outgoing>> failed;
        {
            std::lock_guard lock(mutex);
            connected = false;
            failed.swap(outgoing);
        }
        outgoing_room.notify_all();
        for (const auto& frame : failed) {
            frame->outcome.set_exception(std::make_exception_ptr(RelaySendError("the relay connection closed")));
        }
    }

    // ---- the relay thread

    void run_relay() {
        pthread_setname_np(pthread_self(), "ws-relay");
        int backoff = 1;
        try {
            while (!stop.requested()) {
                run_pass(backoff);
            }
        } catch (const Stopped&) {
            // asked to stop
        } catch (const std::exception& failure) {
            log_line("[WS_CLIENT] Error: " + failure_text(failure));
        } catch (...) {
            log_line("[WS_CLIENT] Error: unknown failure");
        }
        set_disconnected();
    }

    void wait_or_stop(milliseconds duration) {
        if (!options.clock->wait(duration, stop)) {
            throw Stopped{};
        }
    }

    void run_pass(int& backoff) {
        const WsTokenLookup lookup = options.token();
        const std::optional<std::string>& key = lookup.key;
        if (!key) {
            // Told once while no key is stored, or while the database cannot tell whether one is;
            // the relay keeps looking without a word.
            const KeyWait now = !lookup.database_failed      ? KeyWait::not_stored
                                : lookup.database_unreachable ? KeyWait::database_unreachable
                                                              : KeyWait::database_failed;  // its error was told
            if (told_key_wait != now && now == KeyWait::not_stored) {
                log_line("[WS_CLIENT] No local_api_key found, waiting 30s...");
                log_line("[WS_CLIENT] Chat, memory and messaging start once the cloud key is stored: "
                         "bash scripts/set-cloud-key.sh (no restart needed)");
            } else if (told_key_wait != now && now == KeyWait::database_unreachable) {
                log_line("[WS_CLIENT] The database is unreachable, so the cloud key cannot be read: messaging "
                         "starts once it is back. Start the embedded database with: bash scripts/embedded-db.sh start");
            }
            told_key_wait = now;
            wait_or_stop(options.timings.no_key_wait);
            return;
        }
        told_key_wait = KeyWait::none;
        std::unique_ptr<RelaySocket> socket;
        std::optional<std::string> failure_line;
        try {
            const std::string url = options.url ? options.url() : relay_url(core::settings().CLOUD_BASE_URL);
            log_line("[WS_CLIENT] Connecting to " + url + "...");
            socket = std::make_unique<RelaySocket>(url, options.timings, options.max_message_bytes);
            set_connected();
            Json auth = Json::object();
            auth["type"] = "auth";
            auth["token"] = *key;
            socket->send_text(dumps_ascii(auth));
            const std::optional<std::string> first = serve(*socket, Phase::authenticating);
            if (!first) {
                throw std::runtime_error("no answer to the auth frame within " +
                                         std::to_string(options.timings.auth_timeout.count()) + " ms");
            }
            const Json answer = parse_json(*first);
            if (!answer.is_object()) {
                throw std::runtime_error("the answer to the auth frame is not a JSON object");
            }
            if (answer.value("type", Json()) == "auth_ok") {
                log_line("[WS_CLIENT] Connected! user=" + member_or_none(answer, "user_id") +
                         " email=" + member_or_none(answer, "email"));
                backoff = 1;
                queue_held();
                serve(*socket, Phase::relaying);
            } else {
                log_line("[WS_CLIENT] Auth failed: " + member_or_none(answer, "message"));
                // Nothing can be relayed on a refused connection: senders learn it at once
                // instead of waiting out the refused wait.
                set_disconnected();
                const bool waited = options.clock->wait(options.timings.refused_wait, stop);
                socket->close(options.timings.close_timeout);
                set_disconnected();
                if (!waited) {
                    throw Stopped{};
                }
                return;
            }
        } catch (const Stopped&) {
            if (socket) {
                socket->close(options.timings.close_timeout);
            }
            throw;
        } catch (const RelayClosed& closed) {
            if (!closed.normal()) {
                failure_line = "[WS_CLIENT] Connection closed: " + std::string(closed.what());
            }
        } catch (const std::exception& failure) {
            failure_line = "[WS_CLIENT] Error: " + failure_text(failure);
        }
        if (socket) {
            socket->close(options.timings.close_timeout);
        }
        if (failure_line) {
            log_line(*failure_line);
        }
        set_disconnected();
        if (stop.requested()) {
            throw Stopped{};
        }
        log_line("[WS_CLIENT] Reconnecting in " + std::to_string(backoff) + "s...");
        wait_or_stop(std::chrono::seconds(backoff));
        backoff = std::min(backoff * 2, static_cast<int>(options.timings.max_backoff.count()));
    }

    // Writes the queued frames, in order.
    void send_queued(RelaySocket& socket) {
        for (;;) {
            std::shared_ptr<Outgoing> frame;
            {
                std::lock_guard lock(mutex);
                if (outgoing.empty()) {
                    return;
                }
                frame = std::move(outgoing.front());
                outgoing.pop_front();
            }
            outgoing_room.notify_one();
            if (frame->abandoned) {
                continue;
            }
            try {
                socket.send_text(frame->text);
            } catch (const RelayClosed& failure) {
                frame->outcome.set_exception(std::make_exception_ptr(RelaySendError(failure.what())));
                throw;
            }
            frame->outcome.set_value();
        }
    }

    // Waits until the socket has something to read (true) or `wait` has passed or the relay was
    // woken (false). `watch_socket` false waits on the wake-up only.
    bool wait_readable(RelaySocket& socket, bool watch_socket, milliseconds wait) {
        if (watch_socket && socket.buffered()) {
            return true;
        }
        pollfd watched[2] = {{wake_fd, POLLIN, 0}, {socket.fd(), POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<milliseconds::rep>(wait.count(), 1000));
        const int ready = ::poll(watched, watch_socket ? 2 : 1, timeout);
        if (ready <= 0) {
            return false;
        }
        if (watched[0].revents != 0) {
            drain_wake();
        }
        return watch_socket && watched[1].revents != 0;
    }

    // Serves the connection: writes queued frames, answers pings, keeps the connection alive and
    // reads. While authenticating, answers the first message (nothing after the auth time-out);
    // while relaying, hands every message to the handler thread and returns only by a failure.
    std::optional<std::string> serve(RelaySocket& socket, Phase phase) {
        const RelayTimings& timings = options.timings;
        const SteadyTime auth_deadline = std::chrono::steady_clock::now() + timings.auth_timeout;
        SteadyTime next_ping = std::chrono::steady_clock::now() + timings.ping_interval;
        bool awaiting_pong = false;
        SteadyTime pong_deadline{};
        for (;;) {
            if (stop.requested()) {
                throw Stopped{};
            }
            send_queued(socket);
            const SteadyTime now = std::chrono::steady_clock::now();
            if (awaiting_pong && now >= pong_deadline) {
                socket.fail(1011);
                throw RelayClosed("sent 1011 (internal error) keepalive ping timeout", false);
            } else if (!awaiting_pong && now >= next_ping) {
                socket.send_ping(ping_payload());
                awaiting_pong = true;
                pong_deadline = now + timings.pong_timeout;
                next_ping = now + timings.ping_interval;
            }
            if (phase == Phase::authenticating && now >= auth_deadline) {
                return std::nullopt;
            }
            SteadyTime wake_at = awaiting_pong ? pong_deadline : next_ping;
            if (phase == Phase::authenticating) {
                wake_at = std::min(wake_at, auth_deadline);
            }
            if (!wait_readable(socket, true, until(wake_at))) {
                continue;
            }
            std::optional<RelaySocket::Frame> frame = socket.read_frame();
            if (!frame) {
                continue;
            }
            switch (frame->kind) {
                case RelaySocket::Frame::Kind::ping:
                    socket.send_pong(frame->data);
                    break;
                case RelaySocket::Frame::Kind::pong:
                    awaiting_pong = false;
                    break;
                case RelaySocket::Frame::Kind::message:
                    if (phase == Phase::authenticating) {
                        return std::move(frame->data);
                    }
                    hand_over(std::move(frame->data));
                    break;
            }
        }
    }

    // Queues a message for the handler thread. While the handlers are behind (the queue is full)
    // the message is dropped, so that reading, and with it the keep-alive, goes on: the first drop
    // of a flood and, once there is room again, the number dropped are printed.
    void hand_over(std::string message) {
        std::optional<std::string> line;
        {
            std::lock_guard lock(mutex);
            const bool full = !incoming.empty() && (incoming.size() >= options.max_incoming_frames ||
                                                    incoming_bytes + message.size() > options.max_incoming_bytes);
            if (full) {
                if (dropped++ == 0) {
                    line = "[WS_CLIENT] Handlers are behind (" + std::to_string(incoming.size()) +
                           " frames wait): dropping incoming frames";
                }
            } else {
                if (dropped > 0) {
                    line = "[WS_CLIENT] Dropped " + std::to_string(dropped) + " frames while the handlers were behind";
                    dropped = 0;
                }
                incoming_bytes += message.size();
                incoming.push_back(std::move(message));
            }
        }
        if (line) {
            log_line(*line);
        }
        incoming_ready.notify_one();
    }

    // Once authenticated: the held frames that are not too old go out first, in order.
    void queue_held() {
        std::size_t sent = 0;
        std::size_t expired = 0;
        {
            std::lock_guard lock(mutex);
            const SteadyTime now = std::chrono::steady_clock::now();
            for (Held& frame : held) {
                if (frame.until < now) {
                    ++expired;
                    continue;
                }
                auto item = std::make_shared<Outgoing>();
                item->text = std::move(frame.text);
                outgoing.push_back(std::move(item));
                ++sent;
            }
            held.clear();
        }
        if (expired > 0) {
            log_line("[WS_CLIENT] Dropped " + std::to_string(expired) + " held frames: the relay was down too long");
        }
        if (sent > 0) {
            log_line("[WS_CLIENT] Sending " + std::to_string(sent) + " held frames");
        }
    }

    // ---- the handler thread

    void run_handlers(RelayLink& link) {
        pthread_setname_np(pthread_self(), "ws-relay-turns");
        for (;;) {
            std::string message;
            {
                std::unique_lock lock(mutex);
                incoming_ready.wait(lock, [this] { return stop.requested() || !incoming.empty(); });
                if (stop.requested()) {
                    return;
                }
                message = std::move(incoming.front());
                incoming.pop_front();
                incoming_bytes -= message.size();
            }
            wake();
            dispatch_relay_frame(message, options.handlers, link);
        }
    }
};

RelayClient::RelayClient(RelayOptions options) : parts_(std::make_unique<Parts>(std::move(options))) {
    parts_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (parts_->wake_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

RelayClient::~RelayClient() {
    stop();
    ::close(parts_->wake_fd);
}

void RelayClient::start() {
    std::lock_guard lock(parts_->mutex);
    if (parts_->started) {
        return;
    }
    parts_->started = true;
    parts_->relay_thread = std::thread([this] { parts_->run_relay(); });
    parts_->handler_thread = std::thread([this] { parts_->run_handlers(*this); });
}

void RelayClient::stop() {
    parts_->stop.request();
    {
        std::lock_guard lock(parts_->mutex);  // no waiter misses the request
    }
    parts_->incoming_ready.notify_all();
    parts_->outgoing_room.notify_all();
    parts_->wake();
    if (parts_->relay_thread.joinable()) {
        parts_->relay_thread.join();
    }
    if (parts_->handler_thread.joinable()) {
        parts_->handler_thread.join();
    }
}

bool RelayClient::connected() const { return parts_->connected.load(); }

bool RelayClient::send_when_back(const Json& frame) {
    Parts& parts = *parts_;
    std::lock_guard lock(parts.mutex);
    if (parts.stop.requested()) {
        return false;
    }
    if (parts.held.size() >= parts.options.max_held_frames) {
        parts.held.pop_front();  // the oldest is the least likely to be of use
    }
    parts.held.push_back(Held{dumps_ascii(frame), std::chrono::steady_clock::now() + parts.options.timings.hold_window});
    return true;
}

bool RelayClient::send_frame(const Json& frame) {
    Parts& parts = *parts_;
    auto item = std::make_shared<Outgoing>();
    item->text = dumps_ascii(frame);
    std::future<void> outcome = item->outcome.get_future();
    {
        std::unique_lock lock(parts.mutex);
        if (!parts.connected) {
            return false;
        }
        const bool room = parts.outgoing_room.wait_for(lock, parts.options.timings.send_wait, [&] {
            return !parts.connected || parts.stop.requested() ||
                   parts.outgoing.size() < parts.options.max_outgoing_frames;
        });
        if (!parts.connected || parts.stop.requested()) {
            return false;
        }
        if (!room) {
            throw RelaySendError("the relay's send queue stayed full");
        }
        parts.outgoing.push_back(item);
    }
    parts.wake();
    if (outcome.wait_for(parts.options.timings.send_wait) != std::future_status::ready) {
        item->abandoned = true;
        throw RelaySendError("the relay did not send the frame within " +
                             std::to_string(parts.options.timings.send_wait.count()) + " ms");
    }
    outcome.get();
    return true;
}

}  // namespace irvo::messaging
