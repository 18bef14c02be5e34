/*
 * Posts a chat call for the code pack through post_cloud_chat. The messages and model come from
 * the code turn, the mode and attachments from the general turn, and the pack and provider are
 * fixed.
 */
#include "backend/core/core.h"
#include "backend/turn/code_pack_rounds.h"

namespace irvo::turn {

HttpResponse post_code_pack_chat(TurnState& turn, const CodePackTurn& code, bool with_attachments) {
    Json body = Json::object();
    body["messages"] = code.messages;
    body["mode"] = turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag;
    body["pack_id"] = "code";
    body["model"] = code.model_name;
    body["provider"] = "anthropic";
    if (with_attachments) {
        // When attachments are asked for, the key is always sent; a value that json_truthy rejects
        // goes out as an empty array.
        body["attachments"] = json_truthy(turn.ctx.raw_attachments) ? turn.ctx.raw_attachments : Json::array();
    }
    return post_cloud_chat(turn, core::settings().CLOUD_BASE_URL + std::string(kCloudChatPath), body);
}

}  // namespace irvo::turn
