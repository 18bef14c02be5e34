/*
 * Cleans the raw reply, streams it in chunks and then sends the citations. Each chunk is also kept
 * in assistant_text_parts, from which end_and_store_answer builds the stored message, so this has
 * to run first.
 */
#include "tarvel/routing/routing.h"
#include "tarvel/turn/turn_internal.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::turn {

void finish_answer(TurnState& turn) {
    std::string reply_text =
        turn.ctx.scan_requested ? routing::sanitize_final_answer(turn.reply_text_raw) : trim(turn.reply_text_raw);
    // Only a reply that cleaning emptied gets the fallback; one that was empty from the start
    // stays empty.
    if (reply_text.empty() && !turn.reply_text_raw.empty()) {
        reply_text = kFallbackAnswer;
    }

    for (const std::string& delta : cp_chunks(reply_text, kChunkSize)) {
        turn.assistant_text_parts.push_back(delta);
        emit_delta(turn, delta);
    }

    if (json_truthy(turn.citations)) {
        const Json& citations = turn.citations;
        // Citations may come wrapped in an object; then just the inner list is sent.
        const bool inner_list =
            citations.is_object() && citations.contains("citations") && citations["citations"].is_array();
        turn.emit("citations", inner_list ? citations["citations"] : citations);
    }
}

}  // namespace irvo::turn
