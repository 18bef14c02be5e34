/*
 * Builds the request body of one code pack round from the turn and its code state, and sends it
 * through post_cloud_chat.
 */
#include "tarvel/core/core.h"
#include "tarvel/turn/code_pack_rounds.h"

namespace irvo::turn {

core::CloudAnswer post_code_pack_chat(TurnState& turn, const CodePackTurn& code, bool with_attachments) {
    ChatBody body;
    body.refer("messages", code.messages);
    body.set("mode", turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag);
    body.set("pack_id", "code");
    body.set("model", code.model_name);
    body.set("provider", "anthropic");
    // When asked for, the key is present even without attachments, as an empty list; otherwise it
    // is left out.
    if (with_attachments) {
        if (json_truthy(turn.ctx.raw_attachments)) {
            body.refer("attachments", turn.ctx.raw_attachments);
        } else {
            body.set("attachments", Json::array());
        }
    }
    return post_cloud_chat(turn, core::cloud_url(core::kCloudChatPath), body);
}

}  // namespace irvo::turn
