#pragma once

// Shared by the files of this area: relay frame dispatch, reply frames, loopback chat turns, the
// bridges' answers and commands, and the bridge conversations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::messaging {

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
inline constexpr std::size_t kLoopbackAnswerCapBytes = 8 * 1024 * 1024;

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
// answer kModeSwitchRefused. True when the text was a mode command.
inline constexpr std::string_view kModeSwitchRefused = "⛔ Switching the mode is not available in this chat.";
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
