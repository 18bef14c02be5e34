#include <exception>
#include <optional>
#include <string>

#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/turn_internal.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/white_space.h"

namespace irvo::turn {

void end_and_store_answer(TurnState& turn) {
    std::string full_text;
    for (const std::string& part : turn.assistant_text_parts) full_text += part;
    full_text = trim(full_text);
    if (full_text.empty()) full_text = turn.stored_answer_placeholder;
    if (full_text.empty()) {
        turn.emit("message", Json{{"done", true}});
        return;
    }

    const TurnContext& ctx = turn.ctx;
    MessageId msg_id;
    try {
        // Stored before the end is sent, and only while the conversation is there: a turn whose
        // conversation was deleted keeps nothing, asks the cloud nothing more, and ends refused.
        const std::optional<storage::OwnedMessage> stored = storage::insert_owned_message(
            ctx.user_id, ctx.conversation_id, "assistant", full_text, turn.generated_files);
        if (!stored) {
            log_line("[TURN] conversation " + std::to_string(ctx.conversation_id.value()) +
                     " was deleted: the answer is not stored");
            throw ConversationGone();
        }
        msg_id = stored->id;
    } catch (const ConversationGone&) {
        throw;
    } catch (const std::exception& failure) {
        turn.emit("message", Json{{"done", true}});
        log_line("ERROR: failed to store the assistant message: " + debug_text(failure));
        return;
    }
    turn.emit("message", Json{{"done", true}});

    try {
        memory::maybe_update_conversation_summary(ctx.conversation_id, ctx.user_id, turn.local_api_key);
    } catch (const std::exception& failure) {
        log_line("[GENERAL PACK] Summary update failed: " + error_text(failure));
    }

    if (json_truthy(turn.citations)) {
        try {
            storage::DbScope scope = storage::db();
            scope.exec("UPDATE messages SET citations = $1 WHERE id = $2 AND conversation_id = $3",
                       dumps_ascii(turn.citations), msg_id, ctx.conversation_id);
            scope.commit();
        } catch (const std::exception& failure) {
            log_line("WARN: failed to persist citations: " + debug_text(failure));
        }
    }

    // A turn that does not speak for the user leaves no recall behind for the user's other turns.
    if (messaging::turn_permissions(ctx.origin).memory_writes) {
        try {
            // The turn looked at its watch before its chat call: it has one.
            memory::insert_vector_memory_for_message(*ctx.conversation_watch, msg_id, full_text, "assistant");
        } catch (const std::exception& failure) {
            log_line("VECTOR ERROR in insert_vector_memory_for_message: " + debug_text(failure));
        }
    }
}

}  // namespace irvo::turn
