#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tarvel/core/core.h"
#include "tarvel/turn/code_pack.h"
#include "tarvel/turn/general_tools.h"
#include "tarvel/turn/turn_internal.h"
#include "tarvel/turn/turn_writer.h"
#include "tarvel/turn/video_mode.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The two chunks of one event: "event: <name>\n", then "data: <JSON>\n\n".
std::string event_line(std::string_view name) {
    return "event: " + std::string(name) + "\n";
}

std::string data_block(const Json& data) {
    return "data: " + dumps_ascii(data) + "\n\n";
}

}  // namespace

void TurnState::emit(std::string_view event, const Json& payload) {
    out.write(event_line(event));
    out.write(data_block(payload));
}

std::string active_pack() {
    return to_lower(trim(core::settings().ACTIVE_PACK_ID));
}

namespace {

// Everything that the turn-wide failure handler covers: the set-up, the road and, on the general
// road, the answer up to its citations. Returns the refusal when the cloud refused. The video
// road ends the turn itself (turn.ended): its reply is stored by the road.
std::optional<TurnRefused> run_covered(TurnState& turn) {
    set_up_turn(turn);
    if (turn.ctx.mode_tag == "video") {
        run_video_mode({turn.ctx.user_id, turn.ctx.conversation_id, turn.ctx.message_text, turn.ctx.raw_attachments,
                        turn.ctx.conversation_watch},
                       [&turn](std::string_view event, const Json& data) { turn.emit(event, data); });
        turn.ended = true;
        return std::nullopt;
    }
    log_line("[PRE-CODE-PACK] ACTIVE_PACK_ID=" + core::settings().ACTIVE_PACK_ID +
             ", workspace_id=" + py_str(turn.ctx.workspace_id) +
             ", project_id=" + (turn.ctx.project_id ? std::to_string(*turn.ctx.project_id) : std::string(kNoneText)));
    if (active_pack() == "code") {
        CodePackTurn code;
        if (set_up_code_pack(turn, code) && !run_codepack_command(turn, code)) {
            run_code_pack_rounds(turn, code);
        }
        turn.ended = true;
        return std::nullopt;
    }
    assemble_general_messages(turn);
    if (std::optional<TurnRefused> refused = call_general_cloud(turn)) {
        return refused;
    }
    run_project_file_tool_loop(turn);
    run_chat_file_tool_loop(turn);
    finish_answer(turn);
    return std::nullopt;
}

}  // namespace

TurnOutcome run_turn(TurnContext& context, StreamWriter& client) {
    // Every cloud request of the turn, whoever makes it, is made for its conversation.
    const core::TurnCloudScope cloud_scope(context.conversation_watch);
    // The client's leaving stops the sending, never the turn.
    TurnWriter out(client);
    TurnState turn(context, out);
    // The prepared list is the start of what the turn sends: taken over, not copied.
    turn.messages = std::move(context.messages_for_model);
    TurnOutcome outcome;
    // Told as a turn refused for a deleted conversation is; nothing of it is kept.
    const auto refuse_gone = [&](const ConversationGone& gone) {
        outcome.failure = gone.what();
        out.write(data_block(Json{{"error", *outcome.failure}}));
    };
    try {
        if (std::optional<TurnRefused> refused = run_covered(turn)) {
            outcome.failure = std::move(refused->text);
            return outcome;
        }
    } catch (const ConversationGone& gone) {
        refuse_gone(gone);
        return outcome;
    } catch (const std::exception& failure) {
        // Whatever failed once the conversation was deleted (a cloud request refused for it
        // among them), the turn ends as one refused for the delete.
        if (context.conversation_watch && context.conversation_watch->deleted()) {
            refuse_gone(ConversationGone());
            return outcome;
        }
        log_line("ERROR in event_stream (cloud chat): " + debug_text(failure));
        // What the tools already did is told with the failure and kept, so a retry is no blind
        // repeat of a command or a write.
        outcome.failure = report_failed_turn(turn, error_text(failure));
        out.write(data_block(Json{{"error", *outcome.failure}}));
        return outcome;
    }
    if (!turn.ended) {
        try {
            end_and_store_answer(turn);
        } catch (const ConversationGone& gone) {
            refuse_gone(gone);
        } catch (const core::ConversationDeleted&) {
            refuse_gone(ConversationGone());
        }
    }
    return outcome;
}

}  // namespace irvo::turn
