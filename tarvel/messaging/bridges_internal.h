#pragma once

// The bridges (handlers run on the relay's handler thread), their answers, replies and commands,
// the user's own Telegram chat and its notices, and the bridges' conversations.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/relay_internal.h"
#include "common/json/json.h"

namespace irvo::messaging {

void _handle_telegram_message(const Json& msg, RelayLink& relay);
void _handle_slack_message(const Json& msg, RelayLink& relay);
void _handle_incoming_email(const Json& msg, RelayLink& relay);

// When the user's own Telegram chat is looked up again: `refresh` after an answer; after a
// lookup that got no answer (another status than 200, 401, 403 or 404; a failure; a time-out),
// `first_retry`, doubled after each further one up to `max_retry`.
struct OwnerChatTimings {
    std::chrono::milliseconds refresh{std::chrono::minutes(10)};
    std::chrono::milliseconds first_retry{std::chrono::seconds(2)};
    std::chrono::milliseconds max_retry{std::chrono::seconds(60)};
};
// A test hook: the lookups follow `timings` from now on. The server never sets them (it keeps
// the defaults above); tests shorten them.
void set_owner_chat_timings_for_tests(const OwnerChatTimings& timings);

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
inline constexpr std::string_view kOwnerNotRecognised =
    "⚠️ The cloud could not confirm that this is your paired chat, so I answered with limited rights. "
    "Please try again in a moment.";

// A notice for the user's own Telegram chat (a drafted e-mail reply): sent once the chat is known
// and the relay is authenticated, within kOwnerNoticeHold; at most kMaxOwnerNotices wait (the
// oldest goes first, logged). `on_sent` runs on the sender's thread once the notice went out.
inline constexpr std::chrono::seconds kOwnerNoticeHold{120};
inline constexpr std::size_t kMaxOwnerNotices = 16;
void notify_owner(RelayLink& relay, std::string text, std::function<void()> on_sent);
// Sends the waiting notices that can go out now and drops those past their hold time (the
// handlers' tick). Answers when it must run again at the latest for the notices still waiting:
// the end of the first one's hold time, or sooner the next lookup of the user's chat or a retry
// after a failed send; nothing when none waits. A new connection wakes it through the relay.
std::optional<std::chrono::steady_clock::time_point> deliver_owner_notices(RelayLink& relay);
// A test hook: drops every waiting notice without a word. The server never calls it; the tests
// start each case with no notice waiting.
void forget_owner_notices_for_tests();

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
inline constexpr std::string_view kEmailDraftsTitle = "E-mail drafts";
std::optional<std::int64_t> email_drafts_conversation(const std::string& from);

// The answer text of a chat event stream: the `delta` of every "data: " line holding a JSON
// object, joined. Throws when a non-empty delta is not text.
std::string join_stream_deltas(std::string_view stream);

// An answer with every one-line tool call (`{"tool_name"` up to the first "}}") cut out, trimmed;
// "Let me look that up for you." when nothing is left. Unchanged without a tool call.
std::string remove_tool_calls(const std::string& answer);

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

// The bridge conversation of user 1 with this origin and key (storage's bridge conversations),
// made with `title` when missing, which prints "<tag> Created conversation '<title>' id=<id>".
// Nothing after printing "<tag> Error creating conversation: <text>" when the database fails.
std::optional<std::int64_t> get_or_create_bridge_conversation(std::string_view origin, const std::string& key,
                                                              const std::string& title, std::string_view log_tag);

}  // namespace irvo::messaging
