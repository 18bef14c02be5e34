/*
 * Builds the user's message for the model: plain string content when no attachment yields an
 * image, otherwise a list of image blocks with the text last.
 */
#include <optional>

#include "tarvel/projects/projects.h"
#include "tarvel/turn/code_pack_prompt.h"
#include "common/log.h"

namespace irvo::turn {

Json code_pack_user_turn(const std::string& message_text, const Json& attachments) {
    Json content_blocks = Json::array();
    for (const Json& attachment : attachments) {
        const std::optional<projects::AttachmentImage> image = projects::attachment_image(attachment);
        if (!image) continue;
        content_blocks.push_back(
            Json{{"type", "image"},
                 {"source", Json{{"type", "base64"}, {"media_type", image->media_type}, {"data", image->base64}}}});
    }
    if (content_blocks.empty()) return Json{{"role", "user"}, {"content", message_text}};
    // Counted before the text block joins the list, so the log line covers images alone: two
    // images make three blocks and are logged as 2.
    const std::size_t images = content_blocks.size();
    content_blocks.push_back(Json{{"type", "text"}, {"text", message_text}});
    log_line("[CODE PACK] Added " + std::to_string(images) + " image(s) to user message");
    return Json{{"role", "user"}, {"content", content_blocks}};
}

}  // namespace irvo::turn
