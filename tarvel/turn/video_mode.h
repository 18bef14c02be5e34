#pragma once

// The video road of a chat turn: a turn whose mode is "video" asks the cloud to generate a video
// from the user's message (and the first attached image), follows the job, saves the video in
// the videos folder of PICTURES_DIR, shows it in the chat and stores the assistant message that
// points to it. The road writes its events through the turn's event writer and always ends with
// exactly one "done" event.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tarvel/storage/storage.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::turn {

// What the road reads of the turn's inputs.
struct VideoTurnInputs {
    UserId user_id{};
    ConversationId conversation_id{};      // the conversation the assistant message is stored in
    std::string message_text;              // the prompt, as the user sent it
    Json raw_attachments = Json::array();  // the request's attachments as sent: a list of objects
    // The turn's watch on the conversation (required, TurnContext::conversation_watch): the road's
    // cloud requests are made for it (core::TurnCloudScope).
    std::shared_ptr<const storage::ConversationWatch> conversation_watch;
};

// Writes one event of the chat event stream: its name ("status", "message", "file", "done") and
// its data.
using VideoEventWriter = std::function<void(std::string_view event, const Json& data)>;

// Largest video the road saves.
inline constexpr std::size_t kMaxGeneratedVideoBytes = std::size_t{1} << 30;

// The road's clock, waits and limits; tests replace them.
struct VideoModeHooks {
    // Whole seconds since the Unix epoch, for the saved file's name. Default: the system clock.
    std::function<std::int64_t()> now_seconds;
    // The wait between two status polls. Default: sleeps.
    std::function<void(std::chrono::seconds)> sleep;
    std::size_t max_video_bytes = kMaxGeneratedVideoBytes;
    // Longest time for the whole download, however the video trickles in.
    std::chrono::seconds download_timeout{300};
};

// Runs the video road (the cloud paths "/api/local/kling/generate", ".../status/<job id>" and
// ".../download?url=<video url>" with the user's cloud key). Its reply is stored in the
// conversation; one deleted while the video was made keeps nothing, and the road throws
// ConversationGone instead of sending its end. Before each of its cloud calls the road looks at
// the conversation's watch: once this server has deleted the conversation, it calls nothing more
// and throws ConversationGone.
void run_video_mode(const VideoTurnInputs& turn, const VideoEventWriter& emit, const VideoModeHooks& hooks = {});

}  // namespace irvo::turn
