#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/log.h"

namespace irvo::turn {

ConversationGone::ConversationGone() : TurnFailed(error_text(HttpError(404, "Conversation not found"))) {}

void stop_if_conversation_gone(const TurnContext& ctx) {
    if (storage::conversation_exists(ctx.user_id, ctx.conversation_id)) return;
    log_line("[TURN] conversation " + std::to_string(ctx.conversation_id.value()) +
             " was deleted: the turn stops, sending and storing nothing more");
    throw ConversationGone();
}

}  // namespace irvo::turn
