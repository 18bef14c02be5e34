#pragma once

// Every path this system asks of the cloud, below CLOUD_BASE_URL, in one place. A path that ends in
// "/" or "=" is followed by an id or a value its caller appends; a caller that needs a query
// appends it ("?max_results=10").

#include <string_view>

namespace irvo::core {

// The chat model: the general turn and the code pack (turn), the conversation summary and title
// (memory's cloud_llm_text), the workspace memory's Haiku calls (wsmemory's ask_haiku) and the
// morning briefing (messaging).
inline constexpr std::string_view kCloudChatPath = "/api/local/chat";

// The chat model with web search: the general turn's web-first call (turn) and a messaging
// channel's web search (messaging's cloud_web_search).
inline constexpr std::string_view kCloudWebSearchPath = "/api/local/web_search";

// The embeddings of texts: the vector memory (memory's call_cloud_embeddings).
inline constexpr std::string_view kCloudEmbeddingsPath = "/api/local/embeddings";

// A video job started, its status polled (job id appended) and its file downloaded (the
// percent-encoded URL appended): the video mode (turn's run_video_mode).
inline constexpr std::string_view kCloudKlingGeneratePath = "/api/local/kling/generate";
inline constexpr std::string_view kCloudKlingStatusPath = "/api/local/kling/status/";
inline constexpr std::string_view kCloudKlingDownloadPath = "/api/local/kling/download?url=";

// A mail sent: the mail tool (turn's run_mail_tool), the route POST /api/gmail/send and an
// approved mail of a messaging channel (messaging).
inline constexpr std::string_view kCloudGmailSendPath = "/api/local/gmail/send";

// One mail read (the percent-encoded message id appended): the mail tool (turn's run_mail_tool).
inline constexpr std::string_view kCloudGmailMessagePath = "/api/local/gmail/message/";

// The unread mails: the morning briefing and the mail context a turn is given (messaging's
// maybe_inject_email_context).
inline constexpr std::string_view kCloudGmailInboxPath = "/api/local/gmail/inbox";

// The mail account's connection link: the route GET /api/gmail/connect (messaging).
inline constexpr std::string_view kCloudGmailConnectPath = "/api/local/gmail/connect";

// The calendar's events: the calendar tool (turn's run_calendar_tool) and the morning briefing
// (messaging).
inline constexpr std::string_view kCloudCalendarEventsPath = "/api/local/calendar/events";

// An event created, and one deleted (the percent-encoded event id appended): the calendar tool
// (turn's run_calendar_tool).
inline constexpr std::string_view kCloudCalendarCreatePath = "/api/local/calendar/create";
inline constexpr std::string_view kCloudCalendarDeletePath = "/api/local/calendar/delete/";

// The Slack pairing: the route POST /api/slack/pair (messaging).
inline constexpr std::string_view kCloudSlackPairPath = "/api/local/slack/pair";

// The Telegram pairing and the paired chat's id: the route POST /api/telegram/pair and the
// owner's chat id (messaging's get_telegram_chat_id).
inline constexpr std::string_view kCloudTelegramPairPath = "/api/local/telegram/pair";
inline constexpr std::string_view kCloudTelegramChatIdPath = "/api/local/telegram/chat_id";

// An image prompt rewritten from the user's text and images: the image tool (filetools'
// vision_rewrite_prompt).
inline constexpr std::string_view kCloudVisionRewritePromptPath = "/api/local/vision/rewrite_prompt";

// Images generated: the image tool (filetools' images_generate).
inline constexpr std::string_view kCloudImagesGeneratePath = "/api/local/images/generate";

// The relay WebSocket of the messaging channels, on the cloud's address with ws:// or wss://:
// the relay client (messaging's relay_url).
inline constexpr std::string_view kCloudRelayPath = "/api/local/ws/relay";

}  // namespace irvo::core
