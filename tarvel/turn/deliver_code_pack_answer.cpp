#include <cstdio>
#include <exception>
#include <optional>

#include "tarvel/memory/memory.h"
#include "tarvel/storage/storage.h"
#include "tarvel/turn/code_pack_rounds.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/iso_time.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// Stores the answer as the assistant's message, then updates the conversation summary. Failures
// are logged; the delivery goes on. A conversation deleted meanwhile keeps nothing, and the turn
// ends refused (ConversationGone).
void store_answer(const TurnState& turn, const std::string& save_content) {
    std::optional<storage::OwnedMessage> stored;
    try {
        stored = storage::insert_owned_message(turn.ctx.user_id, turn.ctx.conversation_id, "assistant", save_content);
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Failed to save assistant message: " + error_text(failure));
        return;
    }
    if (!stored) {
        log_line("[CODE PACK] The conversation was deleted: the answer is not stored");
        throw ConversationGone();
    }
    log_line("[CODE PACK] Saved assistant message (" + std::to_string(cp_length(save_content)) + " chars)");
    try {
        memory::maybe_update_conversation_summary(turn.ctx.conversation_id, turn.ctx.user_id, turn.local_api_key);
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Midterm memory update failed: " + error_text(failure));
    }
}

}  // namespace

void deliver_code_pack_answer(TurnState& turn, CodePackTurn& code) {
    const std::string& answer = code.current_response;
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", epoch_seconds_now() - code.code_pack_start);
    log_line("[CODE PACK] Final response: " + std::to_string(cp_length(answer)) + " chars, took " + took + "s");
    log_line("[CODE PACK] Final response preview: " + log_preview(answer) + "...");

    try {
        if (!answer.empty()) {
            std::size_t chunks_sent = 0;
            for (const std::string& piece : cp_chunks(answer, kCodePackChunkSize)) {
                turn.emit("message", Json{{"delta", piece}});
                ++chunks_sent;
            }
            log_line("[CODE PACK] Sent " + std::to_string(chunks_sent) + " chunks");
        }
        // A reply that is only a tool call that could not be read is kept as a note, not as JSON.
        const std::string save_content =
            trim(answer).starts_with(kToolCallMarker) ? "[Attempted to apply code change]" : answer;
        store_answer(turn, save_content);
        turn.emit("done", Json::object());
        log_line("[CODE PACK] Stream complete");
    } catch (const ConversationGone&) {
        throw;
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Stream error: " + debug_text(failure));
        send_final_message(turn, "Error streaming: " + error_text(failure));
    }
}

}  // namespace irvo::turn
