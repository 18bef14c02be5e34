/*
 * Ends a turn whose conversation was deleted, by throwing ConversationGone with the text of a 404
 * HttpError. The TurnContext overload passes on the bare watch pointer, so a context without a
 * watch fails as std::logic_error instead of passing for a live conversation.
 */
#include <stdexcept>

#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/log.h"

namespace irvo::turn {

ConversationGone::ConversationGone() : TurnFailed(error_text(HttpError(404, "Conversation not found"))) {}

void stop_if_conversation_gone(const storage::ConversationWatch* watch) {
    if (watch == nullptr) throw std::logic_error("the turn has no watch on its conversation");
    if (!watch->deleted()) return;
    log_line("[TURN] conversation " + std::to_string(watch->conversation_id().value()) +
             " was deleted: the turn stops, sending and storing nothing more");
    throw ConversationGone();
}

void stop_if_conversation_gone(const TurnContext& ctx) {
    stop_if_conversation_gone(ctx.conversation_watch.get());
}

}  // namespace irvo::turn
