#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/codeedit/codeedit.h"
#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/turn/code_pack.h"
#include "tarvel/turn/code_pack_prompt.h"
#include "tarvel/turn/code_pack_texts.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/iso_time.h"
#include "common/text/py_repr.h"
#include "common/text/split_join.h"

namespace irvo::turn {
namespace {

// The workspace the request names, else the conversation's project.
Json requested_workspace(const TurnContext& ctx) {
    if (json_truthy(ctx.workspace_id)) return ctx.workspace_id;
    return ctx.project_id ? Json(*ctx.project_id) : Json(nullptr);
}

// Indexes a workspace whose index holds no file yet, so that the prompt lists its files. Its
// failures are only logged.
void index_if_unindexed(std::int64_t workspace_id) {
    try {
        if (indexed_file_count(workspace_id) == 0) {
            log_line("[CODE PACK] Auto-indexing workspace " + std::to_string(workspace_id));
            workspaces::index_code_workspace(workspace_id);
        }
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Auto-index failed: " + error_text(failure));
    }
}

std::optional<std::string> conversation_summary(const TurnContext& ctx) {
    std::optional<std::string> summary;
    try {
        summary = memory::get_conversation_summary(ctx.conversation_id);
        log_line(std::string("[CODE PACK MEMORY] summary=") + std::string(bool_text(summary && !summary->empty())) +
                 ", facts=DISABLED, vectors=DISABLED");
    } catch (const std::exception& failure) {
        log_line("[CODE PACK] Memory fetch failed: " + error_text(failure));
        summary.reset();
    }
    return summary;
}

}  // namespace

bool set_up_code_pack(TurnState& turn, CodePackTurn& code) {
    const TurnContext& ctx = turn.ctx;
    code.code_pack_start = epoch_seconds_now();
    const Json ws_id = requested_workspace(ctx);
    log_line("[CODE PACK] Entering Code Pack branch, workspace_id=" + py_str(ws_id) + " at " +
             float_repr(code.code_pack_start));
    turn.emit("status", Json{{"text", "Thinking\u2026"}});

    code.workspace_id = json_truthy(ws_id) ? whole_number(ws_id) : 0;
    if (code.workspace_id <= 0) {
        send_final_message(turn, std::string(kNoWorkspaceHint));
        return false;
    }
    index_if_unindexed(code.workspace_id);

    code.model_name = kCodePackModel;
    log_line("[CODE PACK] Using " + code.model_name);
    const std::string code_persona = core::load_pack_persona_text("code");
    log_line("[CODE PACK PERSONA] loaded " + std::to_string(cp_length(code_persona)) + " chars");
    const std::optional<std::string> code_summary = conversation_summary(ctx);
    const Json recent_history = code_pack_recent_history(ctx.history_rows);

    const std::string id_text = std::to_string(code.workspace_id);
    std::vector<std::string> system_parts;
    if (!code_persona.empty()) system_parts.push_back(code_persona);
    system_parts.push_back("WORKSPACE_ID: " + id_text + "\nAlways use workspace_id=" + id_text + " in all tool calls.");
    if (std::optional<std::string> time = current_time_part(ctx.client_time_ms, ctx.client_tz)) {
        system_parts.push_back(std::move(*time));
    }
    for (std::string& part : workspace_memory_parts(code.workspace_id, recent_history.empty())) {
        system_parts.push_back(std::move(part));
    }
    if (code_summary && !code_summary->empty()) system_parts.push_back("## CONVERSATION SUMMARY\n" + *code_summary);
    if (std::optional<std::string> files = workspace_files_part(code.workspace_id)) {
        system_parts.push_back(std::move(*files));
    }
    system_parts.emplace_back(kCodePackRules);
    system_parts.emplace_back(kCodePackWritingFiles);
    system_parts.emplace_back(kCodePackApprovalFlow);
    const codeedit::ApprovalCheck approval = codeedit::codepack_is_approval(ctx.message_text);
    code.is_short_message = approval.is_short_message;
    if (approval.is_approval) system_parts.emplace_back(kCodePackApprovalNote);

    code.messages = Json::array({Json{{"role", "system"}, {"content", join(system_parts, "\n\n")}}});
    for (const Json& entry : recent_history) code.messages.push_back(entry);
    code.messages.push_back(code_pack_user_turn(ctx.message_text, ctx.raw_attachments));
    log_line("[CODE PACK] Built messages: " + std::to_string(code.messages.size()) +
             " total, history=" + std::to_string(recent_history.size()));
    return true;
}

}  // namespace irvo::turn
