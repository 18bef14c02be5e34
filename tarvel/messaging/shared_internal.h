#pragma once

// Shared by the bridges, the e-mail drafts and the briefing: relay frame dispatch, the reply
// frames and their sending, frame members and failure texts, loopback chat turns and the cloud
// web search.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// How long the cloud may take to send an e-mail (the send route's call and an approved reply).
inline constexpr std::chrono::seconds kGmailSendTimeout{15};

// The most of a failed chat turn (its failure, or a failed answer's body) that a log line shows.
inline constexpr std::size_t kLoggedFailureChars = 200;

// Largest chat answer read from the loopback chat route.
inline constexpr std::size_t kLoopbackAnswerCapBytes = 8 * 1024 * 1024;

// POST "/api/chat/stream" on 127.0.0.1 with {"message", "conversation_id", "mode"} and the
// turn-origin header. Throws HttpClientError when no whole answer comes.
HttpResponse post_loopback_chat(const LoopbackChat& call);

// The cloud web search of the bridges: one user message, the messaging mode, the running pack
// (or "general"), 120 seconds.
core::CloudAnswer cloud_web_search(const std::string& text, const std::string& mode);

}  // namespace irvo::messaging
