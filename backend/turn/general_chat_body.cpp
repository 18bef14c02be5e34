/*
 * Builds the request body of a general chat call from the turn's messages, sending "fast" for an
 * empty mode tag and "general" for an empty pack id.
 */
#include "backend/core/core.h"
#include "backend/turn/turn_internal.h"

namespace irvo::turn {

Json general_chat_body(const TurnState& turn) {
    const std::string& pack_id = core::settings().ACTIVE_PACK_ID;
    Json body = Json::object();
    body["messages"] = turn.messages;
    body["mode"] = turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag;
    body["pack_id"] = pack_id.empty() ? "general" : pack_id;
    return body;
}

}  // namespace irvo::turn
