#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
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

// One frame for the relay thread. A held frame is kept across connections until it is sent or
// its hold time has passed; any other frame fails when the connection ends.
//
// A frame counts as sent only once the peer has acknowledged every byte of it. One written whole
// but not yet acknowledged when its connection ends (the peer reads slowly, the keep-alive gave
// up, the peer dropped the connection) counts as not sent: the connection is reset, so the peer
// never gets the rest of it, and a held frame goes out again, whole, on the next connection.
struct Outgoing {
    enum class State {
        waiting,  // in the queue
        sending,  // being written
        written,  // written whole, not yet acknowledged by the peer
        sent,
        failed,
        dropped,
    };
    std::string text;
    std::optional<SteadyTime> hold_until;  // set for held frames
    State state = State::waiting;          // guarded by Parts::mutex
    std::string failure;                   // guarded by Parts::mutex: why it was not sent
    std::uint64_t end = 0;                 // written: the connection's written() after it
};

// How long the relay thread waits between looks at whether written frames have been acknowledged.
constexpr milliseconds ACKNOWLEDGEMENT_CHECK{10};

// How soon a tick that failed runs again.
constexpr milliseconds TICK_RETRY{1000};

enum class Phase { authenticating, relaying };

// A message waiting for the handler thread, with its sender's label.
struct Incoming {
    std::string text;
    std::string sender;
};

// What waits, and what was dropped, of one sender.
struct SenderQueue {
    std::size_t waiting = 0;
    std::size_t dropped = 0;
};

// "120s", or "300 ms" for a time that is no whole number of seconds.
std::string duration_text(milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        return std::to_string(duration.count() / 1000) + "s";
    }
    return std::to_string(duration.count()) + " ms";
}

milliseconds until(SteadyTime when) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - std::chrono::steady_clock::now()));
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
    std::condition_variable outgoing_room;           // a place in `outgoing` came free
    std::condition_variable settled;                 // an outgoing frame was sent, failed or dropped
    std::condition_variable incoming_ready;          // `incoming` got a frame, `tick_due`, or stopping
    std::deque<std::shared_ptr<Outgoing>> outgoing;  // guarded by mutex: waiting frames, in order
    std::deque<std::shared_ptr<Outgoing>> written;   // guarded by mutex: awaiting acknowledgement, in order
    std::deque<Incoming> incoming;                   // guarded by mutex
    std::map<std::string, SenderQueue> senders;      // guarded by mutex: per sender of `incoming`
    std::size_t incoming_bytes = 0;                  // guarded by mutex
    std::size_t dropped = 0;                         // guarded by mutex: frames dropped in this flood
    bool started = false;                            // guarded by mutex
    bool tick_due = false;                           // guarded by mutex: the handlers' tick runs next
    std::atomic<std::size_t> wakeups{0};             // the threads' wake-ups from their waits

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

    // Authenticated: frames may go out, and what the tick holds may go now.
    void set_connected() {
        {
            std::lock_guard lock(mutex);
            connected = true;
            tick_due = true;
        }
        incoming_ready.notify_all();
    }

    void wake_handlers() {
        {
            std::lock_guard lock(mutex);
            tick_due = true;
        }
        incoming_ready.notify_all();
    }

    // The end of the first held frame's hold time, if one is held (mutex held).
    std::optional<SteadyTime> first_hold_end() const {
        std::optional<SteadyTime> first;
        for (const std::shared_ptr<Outgoing>& frame : outgoing) {
            if (frame->hold_until && (!first || *frame->hold_until < *first)) {
                first = frame->hold_until;
            }
        }
        return first;
    }

    // The connection is gone: frames waiting for the connection fail, held frames stay. Held
    // frames written but not acknowledged go back to the head of the queue, in their order, to
    // go out again whole.
    void set_disconnected() {
        {
            std::lock_guard lock(mutex);
            connected = false;
            for (auto it = written.rbegin(); it != written.rend(); ++it) {
                (*it)->state = Outgoing::State::waiting;
                outgoing.push_front(*it);
            }
            written.clear();
            std::erase_if(outgoing, [](const std::shared_ptr<Outgoing>& frame) {
                if (frame->hold_until) {
                    return false;
                }
                frame->state = Outgoing::State::failed;
                frame->failure = "the relay connection closed";
                return true;
            });
        }
        outgoing_room.notify_all();
        settled.notify_all();
    }

    // Written frames whose every byte the peer has acknowledged are sent.
    void confirm_written(const RelaySocket& socket) {
        const std::optional<std::uint64_t> unacknowledged = socket.unacknowledged();
        bool confirmed = false;
        {
            std::lock_guard lock(mutex);
            while (!written.empty()) {
                const std::shared_ptr<Outgoing>& frame = written.front();
                // Where the system cannot tell, a frame written whole counts as sent.
                if (unacknowledged && *unacknowledged > socket.written() - frame->end) {
                    break;
                }
                frame->state = Outgoing::State::sent;
                written.pop_front();
                confirmed = true;
            }
        }
        if (confirmed) {
            settled.notify_all();
        }
    }

    bool awaiting_acknowledgement() {
        std::lock_guard lock(mutex);
        return !written.empty();
    }

    // Ends a connection: a frame the peer may have only part of resets it, so that the peer never
    // gets the rest; otherwise the closing handshake.
    void end_connection(RelaySocket& socket) {
        confirm_written(socket);
        if (awaiting_acknowledgement()) {
            socket.abort();
        } else {
            socket.close(options.timings.close_timeout);
        }
    }

    // Drops the held frames whose hold time has passed, with a line.
    void drop_expired() {
        std::size_t expired = 0;
        {
            std::lock_guard lock(mutex);
            const SteadyTime now = std::chrono::steady_clock::now();
            std::erase_if(outgoing, [&](const std::shared_ptr<Outgoing>& frame) {
                if (!frame->hold_until || *frame->hold_until > now) {
                    return false;
                }
                frame->state = Outgoing::State::dropped;
                frame->failure = "not sent within " + duration_text(options.timings.hold_window);
                ++expired;
                return true;
            });
        }
        if (expired > 0) {
            settled.notify_all();
            outgoing_room.notify_all();
            log_line("[WS_CLIENT] Dropped " + std::to_string(expired) + " held frames: not sent within " +
                     duration_text(options.timings.hold_window));
        }
    }

    std::size_t held_count() {
        return static_cast<std::size_t>(
            std::count_if(outgoing.begin(), outgoing.end(),
                          [](const std::shared_ptr<Outgoing>& frame) { return frame->hold_until.has_value(); }));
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
        drop_held("the relay stopped");
    }

    // Drops every held frame, with a line.
    void drop_held(const std::string& why) {
        std::size_t dropped_now = 0;
        {
            std::lock_guard lock(mutex);
            std::erase_if(outgoing, [&](const std::shared_ptr<Outgoing>& frame) {
                if (!frame->hold_until) {
                    return false;
                }
                frame->state = Outgoing::State::dropped;
                frame->failure = why;
                ++dropped_now;
                return true;
            });
        }
        if (dropped_now > 0) {
            settled.notify_all();
            log_line("[WS_CLIENT] Dropped " + std::to_string(dropped_now) + " held frames: " + why);
        }
    }

    void wait_or_stop(milliseconds duration) {
        const bool waited = options.clock->wait(duration, stop);
        ++wakeups;
        if (!waited) {
            throw Stopped{};
        }
    }

    void run_pass(int& backoff) {
        drop_expired();
        const WsTokenLookup lookup = options.token();
        const std::optional<std::string>& key = lookup.key;
        if (!key) {
            // Told once while no key is stored, or while the database cannot tell whether one is;
            // the relay keeps looking without a word.
            const KeyWait now = !lookup.database_failed       ? KeyWait::not_stored
                                : lookup.database_unreachable ? KeyWait::database_unreachable
                                                              : KeyWait::database_failed;  // its error was told
            if (told_key_wait != now && now == KeyWait::not_stored) {
                log_line("[WS_CLIENT] No local_api_key found, waiting 30s...");
                log_line(
                    "[WS_CLIENT] Chat, memory and messaging start once the cloud key is stored: "
                    "bash scripts/set-cloud-key.sh (no restart needed)");
            } else if (told_key_wait != now && now == KeyWait::database_unreachable) {
                log_line("[WS_CLIENT] The database is unreachable (" + lookup.unreachable_cause +
                         "), so the cloud key cannot be read: messaging starts once it is back." +
                         (lookup.start_database_helps
                              ? " Start the embedded database with: bash scripts/embedded-db.sh start"
                              : ""));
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
                // Only now may frames go out: nothing is written to a connection whose key the
                // cloud has not accepted.
                set_connected();
                tell_held();
                serve(*socket, Phase::relaying);
            } else {
                log_line("[WS_CLIENT] Auth failed: " + member_or_none(answer, "message"));
                const bool waited = options.clock->wait(options.timings.refused_wait, stop);
                ++wakeups;
                end_connection(*socket);
                set_disconnected();
                if (!waited) {
                    throw Stopped{};
                }
                return;
            }
        } catch (const Stopped&) {
            if (socket) {
                end_connection(*socket);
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
            end_connection(*socket);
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

    // Writes the waiting frames, in order. A frame whose write fails counts as not sent, even when
    // part of it went out: a held one waits for the next connection, any other fails. A frame
    // written whole is sent once the peer has acknowledged it (confirm_written).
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
                frame->state = Outgoing::State::sending;
            }
            outgoing_room.notify_one();
            try {
                socket.send_text(frame->text);
            } catch (...) {
                std::string failure = "the send failed";
                try {
                    throw;
                } catch (const std::exception& error) {
                    failure = error.what();
                } catch (...) {
                }
                {
                    std::lock_guard lock(mutex);
                    if (frame->hold_until) {
                        frame->state = Outgoing::State::waiting;
                        outgoing.push_front(frame);
                    } else {
                        frame->state = Outgoing::State::failed;
                        frame->failure = failure;
                    }
                }
                settled.notify_all();
                throw;
            }
            {
                std::lock_guard lock(mutex);
                frame->state = Outgoing::State::written;
                frame->end = socket.written();
                written.push_back(frame);
            }
            confirm_written(socket);
        }
    }

    // Waits until the socket has something to read (true) or `wait` has passed or the relay was
    // woken (false). `watch_socket` false waits on the wake-up only.
    bool wait_readable(RelaySocket& socket, bool watch_socket, milliseconds wait) {
        if (watch_socket && socket.buffered()) {
            return true;
        }
        pollfd watched[2] = {{wake_fd, POLLIN, 0}, {socket.fd(), POLLIN, 0}};
        // Sleeps until a deadline of the caller's, a message or a wake-up: nothing else needs it.
        const int timeout =
            static_cast<int>(std::min<milliseconds::rep>(wait.count(), std::numeric_limits<int>::max()));
        const int ready = ::poll(watched, watch_socket ? 2 : 1, timeout);
        ++wakeups;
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
            drop_expired();
            if (phase == Phase::relaying) {
                send_queued(socket);
            }
            confirm_written(socket);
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
            bool unacknowledged = false;
            {
                std::lock_guard lock(mutex);
                if (const std::optional<SteadyTime> hold_end = first_hold_end()) {
                    wake_at = std::min(wake_at, *hold_end);  // dropped with its line on time
                }
                unacknowledged = !written.empty();
            }
            milliseconds wait = until(wake_at);
            if (unacknowledged) {
                wait = std::min(wait, ACKNOWLEDGEMENT_CHECK);
            }
            if (!wait_readable(socket, true, wait)) {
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
    // of a flood and, once there is room again, the number dropped are printed. One sender may
    // have at most max_incoming_per_sender messages waiting; the user's own chat is never
    // dropped for others: the newest message of another sender makes room for it.
    void hand_over(std::string message) {
        const std::string sender = options.sender_of ? options.sender_of(message) : std::string();
        const std::optional<std::string> first = options.first_sender ? options.first_sender() : std::nullopt;
        const bool from_first = !sender.empty() && first && sender == *first;
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex);
            SenderQueue* queue = sender.empty() ? nullptr : &senders[sender];
            if (queue && queue->waiting >= options.max_incoming_per_sender) {
                if (queue->dropped++ == 0) {
                    lines.push_back("[WS_CLIENT] Dropping frames of " + sender + ": " + std::to_string(queue->waiting) +
                                    " wait, the most one sender may have waiting");
                }
            } else {
                const auto full = [&] {
                    return !incoming.empty() && (incoming.size() >= options.max_incoming_frames ||
                                                 incoming_bytes + message.size() > options.max_incoming_bytes);
                };
                if (from_first) {
                    while (full() && evict_newest_not_of(sender, lines)) {
                    }
                }
                if (full()) {
                    if (dropped++ == 0) {
                        lines.push_back("[WS_CLIENT] Handlers are behind (" + std::to_string(incoming.size()) +
                                        " frames wait): dropping incoming frames");
                    }
                } else {
                    if (dropped > 0) {
                        lines.push_back("[WS_CLIENT] Dropped " + std::to_string(dropped) +
                                        " frames while the handlers were behind");
                        dropped = 0;
                    }
                    incoming_bytes += message.size();
                    if (queue) {
                        ++queue->waiting;
                    }
                    incoming.push_back(Incoming{std::move(message), sender});
                }
            }
            if (queue && queue->waiting == 0 && queue->dropped == 0) {
                senders.erase(sender);
            }
        }
        for (const std::string& line : lines) {
            log_line(line);
        }
        incoming_ready.notify_one();
    }

    // Takes the newest waiting message not of `sender` off the queue (mutex held), with a line;
    // false when there is none.
    bool evict_newest_not_of(const std::string& sender, std::vector<std::string>& lines) {
        for (auto it = incoming.rbegin(); it != incoming.rend(); ++it) {
            if (it->sender == sender) {
                continue;
            }
            const auto victim = std::prev(it.base());
            const std::string of = victim->sender.empty() ? "no sender" : victim->sender;
            lines.push_back("[WS_CLIENT] Dropped a waiting frame of " + of + " to make room for " + sender);
            incoming_bytes -= victim->text.size();
            if (!victim->sender.empty()) {
                SenderQueue& queue = senders[victim->sender];
                if (--queue.waiting == 0 && queue.dropped == 0) {
                    senders.erase(victim->sender);
                }
            }
            incoming.erase(victim);
            return true;
        }
        return false;
    }

    // Once authenticated: the held frames go out first, in order.
    void tell_held() {
        std::size_t held = 0;
        {
            std::lock_guard lock(mutex);
            held = held_count();
        }
        if (held > 0) {
            log_line("[WS_CLIENT] Sending " + std::to_string(held) + " held frames");
        }
    }

    // ---- the handler thread

    void run_handlers(RelayLink& link) {
        pthread_setname_np(pthread_self(), "ws-relay-turns");
        for (;;) {
            const std::optional<SteadyTime> next_tick = tick(link);
            const std::optional<std::string> first = options.first_sender ? options.first_sender() : std::nullopt;
            std::string message;
            std::optional<std::string> line;
            {
                std::unique_lock lock(mutex);
                // Sleeps until a frame comes, the tick is due or its time has come: an idle relay
                // takes no CPU.
                const auto woken = [this] { return stop.requested() || !incoming.empty() || tick_due; };
                if (next_tick) {
                    incoming_ready.wait_until(lock, *next_tick, woken);
                } else {
                    incoming_ready.wait(lock, woken);
                }
                ++wakeups;
                tick_due = false;
                if (stop.requested()) {
                    return;
                }
                if (incoming.empty()) {
                    continue;
                }
                // The user's own chat goes ahead of everybody else's waiting messages.
                auto next = incoming.begin();
                if (first) {
                    const auto own = std::find_if(incoming.begin(), incoming.end(),
                                                  [&](const Incoming& waiting) { return waiting.sender == *first; });
                    if (own != incoming.end()) {
                        next = own;
                    }
                }
                message = std::move(next->text);
                const std::string sender = std::move(next->sender);
                incoming.erase(next);
                incoming_bytes -= message.size();
                if (!sender.empty()) {
                    SenderQueue& queue = senders[sender];
                    --queue.waiting;
                    if (queue.waiting == 0) {
                        if (queue.dropped > 0) {
                            line = "[WS_CLIENT] Dropped " + std::to_string(queue.dropped) + " frames of " + sender +
                                   " (at most " + std::to_string(options.max_incoming_per_sender) +
                                   " of one sender wait)";
                        }
                        senders.erase(sender);
                    }
                }
            }
            if (line) {
                log_line(*line);
            }
            wake();
            dispatch_relay_frame(message, options.handlers, link);
        }
    }

    // Runs the handlers' tick; when it must run again at the latest (nothing: only when woken).
    std::optional<SteadyTime> tick(RelayLink& link) {
        if (!options.handlers.tick) {
            return std::nullopt;
        }
        try {
            return options.handlers.tick(link);
        } catch (const std::exception& failure) {
            log_line("[WS_CLIENT] Error: " + failure_text(failure));
        } catch (...) {
            log_line("[WS_CLIENT] Error: unknown failure");
        }
        return std::chrono::steady_clock::now() + TICK_RETRY;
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

bool RelayClient::connected() const {
    return parts_->connected.load();
}

void RelayClient::wake_handlers() {
    parts_->wake_handlers();
}

std::size_t RelayClient::wakeups() const {
    return parts_->wakeups.load();
}

Delivery RelayClient::send_or_hold(const Json& frame) {
    Parts& parts = *parts_;
    auto item = std::make_shared<Outgoing>();
    item->text = dumps_ascii(frame);
    item->hold_until = std::chrono::steady_clock::now() + parts.options.timings.hold_window;
    parts.drop_expired();
    std::size_t pushed_out = 0;
    Delivery delivery{Delivery::Kind::held, ""};
    {
        std::unique_lock lock(parts.mutex);
        if (parts.stop.requested()) {
            return Delivery{Delivery::Kind::lost, "the relay has stopped"};
        }
        // A bounded number is held; the oldest is the least likely to be of use.
        while (parts.held_count() >= parts.options.max_held_frames) {
            const auto oldest =
                std::find_if(parts.outgoing.begin(), parts.outgoing.end(),
                             [](const std::shared_ptr<Outgoing>& held) { return held->hold_until.has_value(); });
            (*oldest)->state = Outgoing::State::dropped;
            (*oldest)->failure = "too many held frames";
            parts.outgoing.erase(oldest);
            ++pushed_out;
        }
        parts.outgoing.push_back(item);
        if (!parts.connected) {
            delivery.failure = "no relay connection";
        } else {
            parts.wake();
            parts.settled.wait_for(lock, parts.options.timings.send_wait, [&] {
                return item->state == Outgoing::State::sent || item->state == Outgoing::State::dropped ||
                       !parts.connected || parts.stop.requested();
            });
            if (item->state == Outgoing::State::sent) {
                delivery = Delivery{Delivery::Kind::sent, ""};
            } else if (item->state == Outgoing::State::dropped) {
                delivery = Delivery{Delivery::Kind::lost, item->failure};
            } else {
                delivery.failure = parts.connected ? "not sent within " + duration_text(parts.options.timings.send_wait)
                                                   : "the relay connection closed";
            }
        }
    }
    if (pushed_out > 0) {
        parts.settled.notify_all();
        log_line("[WS_CLIENT] Dropped " + std::to_string(pushed_out) + " held frames: at most " +
                 std::to_string(parts.options.max_held_frames) + " are held");
    }
    return delivery;
}

bool RelayClient::send_frame(const Json& frame) {
    Parts& parts = *parts_;
    auto item = std::make_shared<Outgoing>();
    item->text = dumps_ascii(frame);
    std::unique_lock lock(parts.mutex);
    if (!parts.connected) {
        return false;
    }
    const bool room = parts.outgoing_room.wait_for(lock, parts.options.timings.send_wait, [&] {
        return !parts.connected || parts.stop.requested() || parts.outgoing.size() < parts.options.max_outgoing_frames;
    });
    if (!parts.connected || parts.stop.requested()) {
        return false;
    }
    if (!room) {
        throw RelaySendError("the relay's send queue stayed full");
    }
    parts.outgoing.push_back(item);
    parts.wake();
    const auto done = [&] { return item->state == Outgoing::State::sent || item->state == Outgoing::State::failed; };
    if (!parts.settled.wait_for(lock, parts.options.timings.send_wait, done)) {
        if (item->state == Outgoing::State::waiting) {
            // Not begun: taken back, so it is certainly not sent.
            std::erase(parts.outgoing, item);
            throw RelaySendError("the relay did not send the frame within " +
                                 duration_text(parts.options.timings.send_wait));
        }
        // Being written or awaiting its acknowledgement: the socket's time-out bounds the write, and
        // the keep-alive ends a connection whose peer stops taking what is sent.
        parts.settled.wait(lock, done);
    }
    if (item->state == Outgoing::State::failed) {
        throw RelaySendError(item->failure);
    }
    return true;
}

}  // namespace irvo::messaging
