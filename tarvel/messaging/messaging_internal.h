#pragma once

// What the files of the messaging area share among themselves.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::messaging {

// =============================================================================================
// Module-wide state, shared by the Telegram and Slack handlers (guarded; any thread may read it)

// The chat mode of Telegram and Slack turns: "mini" (at start) or "full".
std::string messaging_mode();
void set_messaging_mode(const std::string& mode);

// The one e-mail reply that awaits the user's decision.
struct PendingEmailDraft {
    std::string from;     // the sender line as received
    std::string to;       // the To line, "" when none
    std::string cc;       // the Cc line, "" when none
    std::string subject;  // as received
    Json message_id;      // the mail's id in the mailbox, as received ("" when absent)
    // The drafted reply; nothing when no draft could be made (the notice showed a fallback text).
    std::optional<std::string> draft;
};

// The pending draft is the one whose notice was shown last in the user's Telegram chat: a draft
// whose notice did not go out is never kept, so it can never be sent. A newer draft's notice
// replaces the pending one.
struct ShownEmailDraft {
    PendingEmailDraft draft;
    std::chrono::system_clock::time_point shown_at;  // when its notice went out
    // Nothing else has been shown in the user's chat since the notice, so a short answer
    // ("ok", "yes", "no") can only be meant for it.
    bool notice_is_last = true;
};

// How long a draft waits for the user's decision; after that it is dropped unsent.
inline constexpr std::chrono::hours EMAIL_DRAFT_LIFETIME{24};
// A command that comes this soon after a draft's notice went out was written before the user
// could have read that notice (it may be meant for the one before): it sends nothing, and the user
// is asked to answer again.
inline constexpr std::chrono::seconds EMAIL_DRAFT_SETTLE{5};

// The pending draft, alone or with when its notice went out (nothing: none pending).
std::optional<PendingEmailDraft> pending_email_draft();
std::optional<ShownEmailDraft> shown_email_draft();
// Keeps `draft` as shown now, its notice the last thing in the user's chat (nothing: none pending).
void set_pending_email_draft(std::optional<PendingEmailDraft> draft);
void set_shown_email_draft(std::optional<ShownEmailDraft> shown);
// Takes the pending draft off when it is still the one shown at `shown_at` (a newer notice may
// have replaced it meanwhile); whether it was.
bool take_email_draft(std::chrono::system_clock::time_point shown_at);
// Something other than the pending draft's notice was shown in the user's Telegram chat.
void note_owner_chat_moved_on();

// The cloud key as _get_ws_token reads it, telling a key that is not stored apart from one that
// could not be read.
struct WsTokenLookup {
    std::optional<std::string> key;
    bool database_failed = false;       // the database failed: whether a key is stored is unknown
    bool database_unreachable = false;  // ... because its server cannot be reached
    std::string unreachable_cause;      // ... for this cause (see storage::database_outage_cause)
    bool start_database_helps = false;  // ... and starting the embedded database is what helps
};
WsTokenLookup look_up_ws_token();

// =============================================================================================
// Clocks and waits (the relay's reconnect waits and the briefing scheduler take one)

// A stop request that waits can watch.
class StopSignal {
public:
    void request();
    bool requested() const;
    // Waits up to `duration`; true when the whole time passed without a stop request.
    bool wait_for(std::chrono::milliseconds duration) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool requested_ = false;  // guarded by mutex_
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Waits `duration` unless `stop` is requested first; true when the whole wait passed.
    virtual bool wait(std::chrono::milliseconds duration, const StopSignal& stop) = 0;
};

// The machine's clock.
Clock& system_clock();

// =============================================================================================
// The relay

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
    std::chrono::milliseconds send_wait{10000};     // a sender's longest wait for its outcome
    std::chrono::milliseconds hold_window{120000};  // how long a held frame may wait to be sent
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

// Who sent an incoming relay message, as a short label for limits and log lines ("telegram chat
// 42", "slack channel C1", "mail from a@b.example"); "" for messages of no sender. Never the
// message's text.
std::string relay_frame_sender(const std::string& message);

// The sender label of a Telegram chat: "telegram chat " and its id, on one line and bounded.
std::string telegram_chat_label(const Json& chat_id);

// The sender label of the user's own Telegram chat as far as it is known now, without asking
// the cloud; nothing when none is known.
std::optional<std::string> owner_frame_sender();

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
    // The sender of an incoming message ("" for none), and the sender whose waiting messages are
    // handled ahead of all others (the user's own chat). Both run on the relay threads and must
    // not block.
    std::function<std::string(const std::string& message)> sender_of = relay_frame_sender;
    std::function<std::optional<std::string>()> first_sender = owner_frame_sender;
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

    // How often the relay's threads have woken from a wait so far (tests: an idle relay sleeps).
    std::size_t wakeups() const;

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// The process's relay; a link that is never connected before _start_ws_relay.
std::shared_ptr<RelayLink> ws_relay();

// `_ws_send_frame`: sends a frame on the process's relay from any thread.
bool _ws_send_frame(const Json& frame);

// =============================================================================================
// Turn permissions, flag by flag and tool by tool

struct TurnPermissionFlag {
    std::string_view name;
    bool TurnPermissions::*flag;
};

// Every flag of TurnPermissions, once.
inline constexpr std::array<TurnPermissionFlag, 11> TURN_PERMISSION_FLAGS = {{
    {"shell_tool", &TurnPermissions::shell_tool},
    {"keychain_tool", &TurnPermissions::keychain_tool},
    {"mail_tools", &TurnPermissions::mail_tools},
    {"calendar_tools", &TurnPermissions::calendar_tools},
    {"file_tools", &TurnPermissions::file_tools},
    {"inbox_context", &TurnPermissions::inbox_context},
    {"owner_skills", &TurnPermissions::owner_skills},
    {"keychain_output_in_answer", &TurnPermissions::keychain_output_in_answer},
    {"owner_memory", &TurnPermissions::owner_memory},
    {"memory_writes", &TurnPermissions::memory_writes},
    {"switch_mode", &TurnPermissions::switch_mode},
}};
// A flag added to TurnPermissions but not to the list would be granted to nobody.
static_assert(sizeof(TurnPermissions) == TURN_PERMISSION_FLAGS.size() * sizeof(bool),
              "every flag of TurnPermissions is listed in TURN_PERMISSION_FLAGS");

// The permission each tool of the general turn needs beyond the file tools. Every tool that is not
// listed here works on the user's files (the chat's documents, the project's files and videos,
// the code workspace, and any name the file tools' executors answer as unknown) and needs
// file_tools, so a turn without permissions runs no tool at all.
struct ToolPermission {
    std::string_view tool_name;
    bool TurnPermissions::*flag;
};
inline constexpr std::array<ToolPermission, 6> TOOL_PERMISSIONS = {{
    {"send_email", &TurnPermissions::mail_tools},
    {"read_email", &TurnPermissions::mail_tools},
    {"check_calendar", &TurnPermissions::calendar_tools},
    {"create_event", &TurnPermissions::calendar_tools},
    {"delete_event", &TurnPermissions::calendar_tools},
    {"run_shell_command", &TurnPermissions::shell_tool},
}};

// =============================================================================================
// The bridges (handlers run on the relay's handler thread)

void _handle_telegram_message(const Json& msg, RelayLink& relay);
void _handle_slack_message(const Json& msg, RelayLink& relay);
void _handle_incoming_email(const Json& msg, RelayLink& relay);

// `_get_telegram_chat_id`: the user's own Telegram chat id as the cloud gives it (text or number),
// or "" (no key, another status than 200, any failure). At most about 10 seconds.
Json _get_telegram_chat_id();

// When the user's own Telegram chat is looked up again: `refresh` after an answer; after a
// lookup that got no answer (another status than 200, 401, 403 or 404; a failure; a time-out),
// `first_retry`, doubled after each further one up to `max_retry`.
struct OwnerChatTimings {
    std::chrono::milliseconds refresh{std::chrono::minutes(10)};
    std::chrono::milliseconds first_retry{std::chrono::seconds(2)};
    std::chrono::milliseconds max_retry{std::chrono::seconds(60)};
};
void set_owner_chat_timings(const OwnerChatTimings& timings);

// The user's own Telegram chat as far as it is known.
struct OwnerChat {
    Json chat_id = "";  // "" when no chat is the user's
    // The cloud could not be asked and no chat is known from before: no chat has the user's
    // rights meanwhile, but the user's may be among them.
    bool unknown = false;
};

// The user's own Telegram chat, kept once looked up (per cloud key) and looked up again as
// OwnerChatTimings says. A lookup without answer keeps the chat known before it; an answer that
// the chat is not paired (404, 401, 403, or no chat id) ends it at once. Any thread may call.
OwnerChat owner_chat();
Json owner_chat_id();
// Asks the cloud now (keeping the answer): the chat id, or "" when not paired or no answer came.
Json owner_chat_id_now();
// The chat known now, without asking the cloud ("" when none).
Json known_owner_chat_id();
// After a pairing change: the next owner_chat_id() asks the cloud, and the process's relay
// delivers the notices that wait for the chat.
void forget_owner_chat_id();
// When owner_chat_id() asks the cloud again for the chat it keeps; nothing when it keeps none (it
// asks at the next call).
std::optional<std::chrono::steady_clock::time_point> next_owner_chat_lookup();

// Told in a Telegram chat's answer while the user's own chat could not be recognised.
inline constexpr std::string_view OWNER_NOT_RECOGNISED =
    "⚠️ The cloud could not confirm that this is your paired chat, so I answered with limited rights. "
    "Please try again in a moment.";

// A notice for the user's own Telegram chat (a drafted e-mail reply): sent once the chat is known
// and the relay is authenticated, within OWNER_NOTICE_HOLD; at most MAX_OWNER_NOTICES wait (the
// oldest goes first, logged). `on_sent` runs on the sender's thread once the notice went out.
inline constexpr std::chrono::seconds OWNER_NOTICE_HOLD{120};
inline constexpr std::size_t MAX_OWNER_NOTICES = 16;
void notify_owner(RelayLink& relay, std::string text, std::function<void()> on_sent);
// Sends the waiting notices that can go out now and drops those past their hold time (the
// handlers' tick). Answers when it must run again at the latest for the notices still waiting:
// the end of the first one's hold time, or sooner the next lookup of the user's chat or a retry
// after a failed send; nothing when none waits. A new connection wakes it through the relay.
std::optional<std::chrono::steady_clock::time_point> deliver_owner_notices(RelayLink& relay);
// Drops every waiting notice without a word (tests).
void forget_owner_notices();

// The conversation of a Telegram chat, found by the chat's id (never by title) or created.
// `owner` tells whether the chat is the user's paired chat: the user's chat and every other chat
// are kept apart, so no other chat's conversation ever becomes the user's. Nothing when the
// database fails (printed).
std::optional<std::int64_t> _get_or_create_telegram_conversation(const Json& chat_id = nullptr, bool is_group = false,
                                                                 const Json& title = nullptr, bool owner = true);

// The title of that conversation: for the owner "Telegram", the group's title, or
// "Telegram Group <id>"; for any other chat a title of its own that names its chat id.
std::string telegram_conversation_title(const Json& chat_id, bool is_group, const Json& title, bool owner);

// The conversation of a Slack channel, found by the channel id (never by title) or created with
// the title "Slack <channel>" ("Slack default" without one), so that no channel reads another's
// history; nothing when the database fails (printed).
std::optional<std::int64_t> _get_or_create_slack_conversation(const Json& channel);
std::string slack_conversation_title(const Json& channel);

// The conversation where the replies to one sender's mail are drafted, found by the sender's
// address: a restricted one per sender, never the user's Telegram conversation nor another
// sender's, since the mails' text is its history. Titled "E-mail drafts: <address>".
inline constexpr std::string_view EMAIL_DRAFTS_TITLE = "E-mail drafts";
std::optional<std::int64_t> email_drafts_conversation(const std::string& from);

// The answer text of a chat event stream: the `delta` of every "data: " line holding a JSON
// object, joined. Throws when a non-empty delta is not text.
std::string join_stream_deltas(std::string_view stream);

// An answer with every one-line tool call (`{"tool_name"` up to the first "}}") cut out, trimmed;
// "Let me look that up for you." when nothing is left. Unchanged without a tool call.
std::string remove_tool_calls(const std::string& answer);

// =============================================================================================
// E-mail reply approval

// One mailbox of an address line: the display name (unquoted; "" when none) and the address.
struct Mailbox {
    std::string display_name;
    std::string address;
};

// Whether `address` is a plain, well-formed address (local-part@domain): a dot-atom local part of
// at most 64 characters, a domain of dot-separated labels of letters, digits and inner hyphens,
// at most 254 characters in all. Quoted local parts, address literals and non-ASCII are refused.
bool is_plain_address(std::string_view address);

// The one mailbox of a sender line: `Name <a@b>`, `"Any, Name" <a@b>`, `<a@b>` or a bare `a@b`.
// Nothing when the line holds no mailbox, more than one (a list, a group), a comment, or an
// address that is not plain: a reply then goes to nobody rather than to a guess.
std::optional<Mailbox> parse_mailbox(std::string_view line);

// The address a reply to a sender line goes to: the address of its one mailbox; nothing when it
// has no single well-formed one.
std::optional<std::string> sender_address(const std::string& from);

// The reply-all list: the sender's address, then every well-formed address of the To and Cc lines
// once (others are left out). Nothing when the sender has no single well-formed address.
std::optional<std::string> reply_all_list(const std::string& from, const std::string& to, const std::string& cc);

// =============================================================================================
// Morning briefing

// `_send_morning_briefing`: mail and calendar from the cloud, a briefing from the cloud model for
// the local date of `now`, sent to the user's Telegram chat through `relay`. Runs one at a time
// in the process (a second call waits). Never throws.
void _send_morning_briefing(RelayLink& relay, std::chrono::system_clock::time_point now);

// The daily job's timetable: once a day at hour:minute local time. A process started before that
// time runs it the same day. A run missed (the machine slept) happens once, late, at the next check.
class DailySchedule {
public:
    DailySchedule(int hour, int minute, std::chrono::system_clock::time_point now);
    bool due(std::chrono::system_clock::time_point now) const { return now >= next_run_; }
    // After a run: the next time is the first hour:minute after `now`.
    void ran(std::chrono::system_clock::time_point now);
    std::chrono::system_clock::time_point next_run() const { return next_run_; }

private:
    int hour_;
    int minute_;
    std::chrono::system_clock::time_point next_run_;
};

// The briefing thread: prints "[BRIEFING] Scheduler started — briefing at 07:00 daily", then
// checks every 30 seconds and runs `job` when the 07:00 run is due. A failing job is printed and
// the loop goes on. Stops and joins when destroyed.
class BriefingScheduler {
public:
    BriefingScheduler(Clock& clock, std::function<void()> job);
    ~BriefingScheduler();
    BriefingScheduler(const BriefingScheduler&) = delete;
    BriefingScheduler& operator=(const BriefingScheduler&) = delete;

    void stop();

private:
    void run();

    Clock& clock_;
    std::function<void()> job_;
    StopSignal stop_;
    std::thread thread_;
};

// `run_briefing`: one briefing on the process's relay, now.
void run_briefing();

// =============================================================================================
// Shared by the files of this area

// Handles one incoming relay message on the handler thread: decodes it, prints its line and runs
// its handler. Every failure is printed ("[WS_CLIENT] Invalid JSON received" or
// "[WS_CLIENT] Error: <text>"); nothing throws.
void dispatch_relay_frame(const std::string& text, const RelayHandlers& handlers, RelayLink& relay);

// The reply frames: {"type": "telegram_reply", "chat_id", "text"} and
// {"type": "slack_reply", "channel", "text"}, members in this order.
Json telegram_reply(const Json& chat_id, const std::string& text);
Json slack_reply(const Json& channel, const std::string& text);

// Sends the frame when a connection is open (nothing otherwise); a send that fails, or finds the
// connection gone, throws RelaySendError.
void send_while_connected(RelayLink& relay, const Json& frame);

// A failure's text on one line, for log lines and answers.
std::string failure_text(const std::exception& failure);

// The text of a frame member: "" when absent or null, the text itself, and a failure for any
// other value.
std::string member_text(const Json& frame, std::string_view key);

// The port of the server's own loopback calls: the port it is served on, else IRVO_PORT
// (default 8001).
int loopback_chat_port();

struct LoopbackChat {
    std::string message;
    std::int64_t conversation_id = 0;
    std::string mode;
    TurnOrigin origin = TurnOrigin::restricted_channel;
    std::chrono::milliseconds timeout{120000};        // connect and each wait for data
    std::chrono::milliseconds total_timeout{300000};  // the whole answer
};

// Largest chat answer read from the loopback chat route.
inline constexpr std::size_t LOOPBACK_ANSWER_CAP_BYTES = 8 * 1024 * 1024;

// POST "/api/chat/stream" on 127.0.0.1 with {"message", "conversation_id", "mode"} and the
// turn-origin header. Throws HttpClientError when no whole answer comes.
HttpResponse post_loopback_chat(const LoopbackChat& call);

// The cloud web search of the bridges: one user message, the messaging mode, the running pack
// (or "general"), 120 seconds.
core::CloudAnswer cloud_web_search(const std::string& text, const std::string& mode);

// The answer of a bridge turn: a web search or a loopback chat turn, as the bridges share it.
// `log_tag` is "[TELEGRAM]" or "[SLACK]". Failures become the answer texts; nothing throws.
struct BridgeTurn {
    std::string text;
    std::string mode;
    bool web_first = false;
    std::optional<std::int64_t> conversation_id;  // for chat turns; nothing: the lookup failed
    TurnOrigin origin = TurnOrigin::restricted_channel;
};
std::string bridge_answer(const BridgeTurn& turn, std::string_view log_tag);

// Sends a reply frame when a connection is open, printing "<tag> Reply sent: " or
// "<tag> Reply send error: ". Nothing when none is open.
void send_bridge_reply(RelayLink& relay, const Json& frame, const std::string& answer, std::string_view log_tag);

// The mode commands shared by both bridges: "/opus" or "opus", "/haiku" or "haiku" (trimmed, any
// case) set the messaging mode and answer through `reply` (given the confirmation text) while a
// connection is open; from a chat whose origin may not switch the mode they change nothing and
// answer MODE_SWITCH_REFUSED. True when the text was a mode command.
inline constexpr std::string_view MODE_SWITCH_REFUSED = "⛔ Switching the mode is not available in this chat.";
bool run_mode_command(const std::string& text, TurnOrigin origin, RelayLink& relay,
                      const std::function<Json(const std::string&)>& reply);

// The cloud's answer to the chat-id lookup with this key: the chat id ("" when the answer names
// none, or the cloud answers 404, 401 or 403: not paired); nothing when no answer came (another
// status, a failure, a time-out, not a JSON object).
std::optional<Json> lookup_telegram_chat_id(const std::string& key);

// The user's own Telegram chat: both ids present and their text forms equal and not empty.
bool same_chat(const Json& chat_id, const Json& own_chat_id);

// The e-mail approval commands. When a draft is pending, `text` is one of the commands and the
// message comes from the user's own chat, runs it (answering in that chat) and returns true.
bool run_email_approval(const std::string& text, const Json& chat_id, bool from_own_chat, RelayLink& relay);

// The bridge conversation of user 1 with this origin and key (storage's bridge conversations),
// made with `title` when missing, which prints "<tag> Created conversation '<title>' id=<id>".
// Nothing after printing "<tag> Error creating conversation: <text>" when the database fails.
std::optional<std::int64_t> get_or_create_bridge_conversation(std::string_view origin, const std::string& key,
                                                              const std::string& title, std::string_view log_tag);

// The address a reply to a sender line goes to, as the user is shown it: the address, or
// "nobody (no single valid address)".
std::string reply_address_shown(const std::string& from);

}  // namespace irvo::messaging
