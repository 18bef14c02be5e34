/*
 * Assembles the chat request from the turn's messages, with "fast" and "general" standing in for
 * an empty mode tag or pack id.
 */
#include "tarvel/core/core.h"
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

ChatBody general_chat_body(const TurnState& turn) {
    const std::string& pack_id = core::settings().ACTIVE_PACK_ID;
    ChatBody body;
    body.refer("messages", turn.messages);
    body.set("mode", turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag);
    body.set("pack_id", pack_id.empty() ? "general" : pack_id);
    return body;
}

}  // namespace irvo::turn
