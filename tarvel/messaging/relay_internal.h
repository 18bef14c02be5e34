#pragma once

// The relay: how the rest of the area reaches the relay connection, the frame handlers, the
// senders of incoming messages, and the relay client.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tarvel/messaging/clock_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "common/json/json.h"

namespace irvo::messaging {

// How a frame given to RelayLink::send_or_hold fared.
struct Delivery {
    enum class Kind {
        sent,  // written on an authenticated connection
        held,  // kept by the relay: it goes out once, as soon as it can, unless the hold time
               // passes first (then it is dropped with a log line)
        lost,  // the link keeps nothing
    };
    Kind kind = Kind::lost;
    std::string failure;  // why it was not sent (held or lost)
};

// How the rest of the area reaches the relay connection.
class RelayLink {
public:
    virtual ~RelayLink() = default;
    // True while the connection is authenticated (from the cloud's "auth_ok" until it ends).
    virtual bool connected() const = 0;
    // Sends one frame as JSON text (", " and ": ", non-ASCII escaped). False, sending nothing,
    // when no authenticated connection is open; throws RelaySendError when the frame was not
    // sent (the send failed, or it could not start within the send wait). True only once written.
    virtual bool send_frame(const Json& frame) = 0;
    // Sends one frame once: now when it can, else kept and sent as soon as the relay can, within
    // the hold time. The default keeps nothing: it sends now or loses the frame.
    virtual Delivery send_or_hold(const Json& frame) {
        try {
            if (send_frame(frame)) {
                return Delivery{Delivery::Kind::sent, ""};
            }
            return Delivery{Delivery::Kind::lost, "no relay connection"};
        } catch (const std::exception& failure) {
            return Delivery{Delivery::Kind::lost, failure.what()};
        }
    }
    // Something the handlers' tick waits for has changed (a notice waits, the user's chat may be
    // known now): the tick runs soon on the handler thread. The default has no tick.
    virtual void wake_handlers() {}
};

class RelaySendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RelayTimings {
    std::chrono::milliseconds open_timeout{10000};   // connect, TLS and WebSocket handshake
    std::chrono::milliseconds auth_timeout{10000};   // for the first message after "auth"
    std::chrono::milliseconds ping_interval{30000};  // keep-alive ping
    std::chrono::milliseconds pong_timeout{10000};   // the connection fails without a pong
    std::chrono::milliseconds close_timeout{5000};   // closing handshake
    std::chrono::milliseconds frame_timeout{10000};  // the rest of a frame once it has begun
    std::chrono::milliseconds no_key_wait{30000};
    std::chrono::milliseconds refused_wait{30000};
    std::chrono::milliseconds send_wait{10000};  // a sender's longest wait for its outcome
    // How long a held frame may wait to be sent (the hold queue, relay_hold_queue.cpp).
    std::chrono::milliseconds hold_window{120000};
    // The reconnect wait after a failed pass: first_backoff, doubled after each further failure
    // up to max_backoff, and first_backoff again once a connection is authenticated.
    std::chrono::seconds first_backoff{1};
    std::chrono::seconds max_backoff{60};
};

// A frame handler: the decoded frame (a JSON object, `type` included) and the relay to answer on.
using RelayHandler = std::function<void(const Json& frame, RelayLink& relay)>;

struct RelayHandlers {
    RelayHandler telegram_message;    // "telegram_message"
    RelayHandler slack_message;       // "slack_message"
    RelayHandler email_notification;  // "email_notification"
    // Run on the handler thread before each frame, after each authentication and wake_handlers,
    // and again by the time it answers; nothing: it has nothing to wait for, and the handler
    // thread sleeps until one of those comes.
    std::function<std::optional<std::chrono::steady_clock::time_point>(RelayLink& relay)> tick;
};

// The handlers of the bridges below.
RelayHandlers bridge_handlers();

// Who sent an incoming relay message: `key` tells senders apart (their whole id or address),
// `label` is its short form for log lines ("telegram chat 42", "slack channel C1", "mail from
// a@b.example"). Both "" for messages of no sender; never the message's text.
struct RelaySender {
    std::string key;
    std::string label;
};
RelaySender relay_frame_sender(const std::string& message);

// The sender of a Telegram chat: "telegram chat " and its id, the label on one line and bounded.
RelaySender telegram_chat_sender(const Json& chat_id);

// The sender of the user's own Telegram chat as far as it is known now, without asking the cloud;
// nothing when none is known.
std::optional<RelaySender> owner_frame_sender();

struct RelayOptions {
    std::function<WsTokenLookup()> token = look_up_ws_token;
    // The URL of each attempt (read anew for every pass).
    std::function<std::string()> url;
    RelayHandlers handlers = bridge_handlers();
    RelayTimings timings;
    Clock* clock = &system_clock();                   // the no-key, refused and reconnect waits
    std::size_t max_message_bytes = 4 * 1024 * 1024;  // a larger message closes the connection (1009)
    std::size_t max_outgoing_frames = 256;            // senders wait for room, then fail
    std::size_t max_incoming_frames = 256;            // more are dropped while this many wait
    std::size_t max_incoming_bytes = 16 * 1024 * 1024;
    std::size_t max_held_frames = 64;  // held frames; the oldest goes first
    // One sender's messages waiting for the handlers; more are dropped (logged without their text).
    std::size_t max_incoming_per_sender = 20;
    // The sender of an incoming message (key "" for none), and the sender whose waiting messages
    // are handled ahead of all others (the user's own chat); senders are told apart by their key.
    // Both run on the relay threads and must not block.
    std::function<RelaySender(const std::string& message)> sender_of = relay_frame_sender;
    std::function<std::optional<RelaySender>()> first_sender = owner_frame_sender;
};

// The relay client: the relay thread with its passes (key, connect, authenticate, relay, back
// off) and the handler thread. Never fails: every failure of a pass is printed and followed by the
// reconnect wait. Stops and joins both threads when destroyed.
class RelayClient : public RelayLink {
public:
    explicit RelayClient(RelayOptions options);
    ~RelayClient() override;
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    void start();
    // Ends both threads after the running handler returns. Frames not yet handled are dropped.
    void stop();

    bool connected() const override;
    bool send_frame(const Json& frame) override;
    Delivery send_or_hold(const Json& frame) override;
    void wake_handlers() override;

    // A test hook: how often the relay's threads have woken from a wait so far. The server never
    // reads it; a test checks that an idle relay sleeps.
    std::size_t wakeups_for_tests() const;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// The process's relay; a link that is never connected before _start_ws_relay.
std::shared_ptr<RelayLink> ws_relay();

}  // namespace irvo::messaging
