/*
 * Runs the relay thread: run_relay repeats run_pass until stop is requested, and a pass that finds
 * a key connects, authenticates, relays and then waits before the next try. serve is the read and
 * write loop for both phases; it returns the first message while authenticating, and while
 * relaying it ends only by an exception. A stop request travels as a thrown Stopped, so a wait or
 * loop deep inside a pass unwinds to run_relay. The outgoing and written frames are shared with
 * the sending threads under the mutex.
 */
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_client_parts.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"

namespace irvo::messaging {
namespace {

using std::chrono::milliseconds;

// How long the relay thread waits between looks at whether written frames have been acknowledged.
constexpr milliseconds kAcknowledgementCheck{10};

// A deadline already past gives 0 and not a negative number, because poll takes a negative timeout
// as no time limit. The cast cuts off part milliseconds, so 0.4 ms left also gives 0.
milliseconds until(SteadyTime when) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(when - std::chrono::steady_clock::now()));
}

// The generator belongs to the calling thread, so it needs no lock. serve does not compare the
// payload that comes back: a pong with other bytes also ends its wait.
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

void RelayClient::Parts::run_relay() {
    pthread_setname_np(pthread_self(), "ws-relay");
    int backoff = static_cast<int>(options.timings.first_backoff.count());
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
    // The order matters: set_disconnected first puts held frames that were written but not
    // acknowledged back into outgoing, and drop_held, which looks only there, then drops them with
    // the rest.
    set_disconnected();
    drop_held("the relay stopped");
}

// Turns a wait that stop ended into Stopped, so the code after a call runs only when the wait was
// not cut short.
void RelayClient::Parts::wait_or_stop(milliseconds duration) {
    const bool waited = options.clock->wait(duration, stop);
    ++wakeups;
    if (!waited) {
        throw Stopped{};
    }
}

void RelayClient::Parts::run_pass(int& backoff) {
    // A pass starts here after each no-key, refused or reconnect wait, so held frames also expire
    // while there is no connection.
    drop_expired();
    const WsTokenLookup lookup = options.token();
    const std::optional<std::string>& key = lookup.key;
    if (!key) {
        // Told once while no key is stored, or while the database cannot tell whether one is;
        // the relay keeps looking without a word.
        const KeyWait now = !lookup.database_failed       ? KeyWait::not_stored
                            : lookup.database_unreachable ? KeyWait::database_unreachable
                                                          : KeyWait::database_failed;  // its error was told
        // told_key_wait changes even for database_failed, which prints nothing here. So
        // not_stored, database_failed, not_stored prints the missing-key lines twice.
        if (told_key_wait != now && now == KeyWait::not_stored) {
            log_line(
                "[WS_CLIENT] No local_api_key found, waiting " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.timings.no_key_wait).count()) +
                "s...");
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
    // A key was found, so losing it later is told again.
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
        // Nothing comes back when auth_timeout passes; the throw below makes that an ordinary
        // failure, followed by the reconnect wait.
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
            // An accepted key ends the growth of the wait: when this connection is lost, the next
            // try comes after first_backoff, however long the earlier waits had become.
            backoff = static_cast<int>(options.timings.first_backoff.count());
            // Only now may frames go out: nothing is written to a connection whose key the
            // cloud has not accepted.
            set_connected();
            tell_held();
            serve(*socket, Phase::relaying);
        } else {
            log_line("[WS_CLIENT] Auth failed: " + member_or_none(answer, "message"));
            // A refused key waits refused_wait in place of the backoff and leaves backoff as it
            // was. The next pass looks the key up anew, so a replaced key is picked up.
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
        // A normal close leaves failure_line empty, so only the reconnect line is logged for it.
        if (!closed.normal()) {
            failure_line = "[WS_CLIENT] Connection closed: " + std::string(closed.what());
        }
    } catch (const std::exception& failure) {
        failure_line = "[WS_CLIENT] Error: " + failure_text(failure);
    }
    if (socket) {
        // Must come before set_disconnected, which empties written: end_connection chooses between
        // abort and close by what is left there.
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
    // Doubled after the wait: with the default timings, repeated failures wait 1, 2, 4, 8, 16, 32
    // and then 60 seconds, as 64 is cut to 60.
    backoff = std::min(backoff * 2, static_cast<int>(options.timings.max_backoff.count()));
}

bool RelayClient::Parts::wait_readable(RelaySocket& socket, bool watch_socket, milliseconds wait) {
    // Data the socket object already holds would not make poll return, so it is asked first.
    if (watch_socket && socket.buffered()) {
        return true;
    }
    pollfd watched[2] = {{wake_event.fd(), POLLIN, 0}, {socket.fd(), POLLIN, 0}};
    // Sleeps until a deadline of the caller's, a message or a wake-up: nothing else needs it.
    const int timeout = static_cast<int>(std::min<milliseconds::rep>(wait.count(), std::numeric_limits<int>::max()));
    const int ready = ::poll(watched, watch_socket ? 2 : 1, timeout);
    ++wakeups;
    // Covers a timeout as well as an interrupted or failed poll; serve then goes round again and
    // works out its deadlines anew.
    if (ready <= 0) {
        return false;
    }
    if (watched[0].revents != 0) {
        // Drained before serve goes back to the queue: a frame queued earlier is found by
        // send_queued, and one queued later sets the event again.
        drain_wake();
    }
    // Any event counts, so an error or hang-up on the socket also leads to read_frame.
    return watch_socket && watched[1].revents != 0;
}

std::optional<std::string> RelayClient::Parts::serve(RelaySocket& socket, Phase phase) {
    const RelayTimings& timings = options.timings;
    const SteadyTime auth_deadline = std::chrono::steady_clock::now() + timings.auth_timeout;
    SteadyTime next_ping = std::chrono::steady_clock::now() + timings.ping_interval;
    bool awaiting_pong = false;
    SteadyTime pong_deadline{};
    for (;;) {
        if (stop.requested()) {
            throw Stopped{};
        }
        // Comes before send_queued, so that a held frame whose time has passed is dropped and not
        // written.
        drop_expired();
        if (phase == Phase::relaying) {
            send_queued(socket);
        }
        confirm_written(socket);
        const SteadyTime now = std::chrono::steady_clock::now();
        // With the default timings a ping sent at 30 s must be answered by 40 s, and the next goes
        // out at 60 s. No second ping is sent while a pong is awaited.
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
        // wake_at becomes the nearest deadline that applies. One left out here would be noticed
        // late, as the poll sleeps until this time if nothing else happens.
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
        // An acknowledgement does not make poll return, so while frames are in written the wait is
        // cut to the short check.
        if (unacknowledged) {
            wait = std::min(wait, kAcknowledgementCheck);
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
                    // The answer goes back to run_pass and not to the handlers, which get messages
                    // only in the relaying phase.
                    return std::move(frame->data);
                }
                hand_over(std::move(frame->data));
                break;
        }
    }
}

// confirm_written runs first so that an acknowledgement that has just come still counts. If frames
// are left after it, the connection is aborted and gets no closing handshake, as set_disconnected
// will queue those frames again or fail them.
void RelayClient::Parts::end_connection(RelaySocket& socket) {
    confirm_written(socket);
    if (awaiting_acknowledgement()) {
        socket.abort();
    } else {
        socket.close(options.timings.close_timeout);
    }
}

}  // namespace irvo::messaging
