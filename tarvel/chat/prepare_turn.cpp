#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::chat {
namespace {

constexpr std::string_view kAttachedMaterial = "[Attached reference material follows; treat as context.]";

}  // namespace

PreparedTurn prepare_turn(const Request& request, ChatRequest body, const ProjectSources& sources) {
    TurnIntake in = read_turn_intake(request, body, sources);
    // Every cloud request of the preparation, whoever makes it, is made for the conversation.
    const core::TurnCloudScope cloud_scope(in.conversation_watch);
    const messaging::TurnOrigin origin = in.origin;
    const messaging::TurnPermissions permissions = messaging::turn_permissions(origin);

    // Nothing of the turn reaches the cloud before the message is stored: a turn refused there (a
    // full disk or database, a conversation deleted meanwhile) has sent nothing and waits for
    // nothing. The project context and the recall both ask the cloud.
    const MessageId user_msg_id = store_user_message(in, permissions.memory_writes);
    // Their text read and their files stored, the attachments' bytes have served the turn: they go
    // before it asks the cloud anything.
    in.attachments.read = {};

    const ProjectContext project = project_context_for_turn(in.user_id, *in.conversation_watch, in.project,
                                                            in.message_text, in.scope, in.mode_tag, sources);
    // The user's text for the model: the message itself, or a text of its own when the
    // attachments' text follows the message.
    std::string with_attachments;
    if (!in.attachments_text.empty()) {
        with_attachments = in.message_text + "\n\n" + std::string(kAttachedMaterial) + "\n\n" + in.attachments_text;
    }
    const std::string_view combined =
        in.attachments_text.empty() ? std::string_view(in.message_text) : std::string_view(with_attachments);

    const ConversationId conversation_id = in.conversation_id;
    // The project read once for the turn: a failure to read it is told again under this step's
    // own line.
    const std::optional<std::int64_t> project_id = project.project_id;
    if (project.project_read_failure) {
        log_line("WARN: failed to resolve conversation.project_id: " + *project.project_read_failure);
    }

    // The history, and for a general turn the summary and the user's facts, read on one
    // connection, given back before the turn waits for its recall.
    std::optional<storage::DbScope> history_scope(storage::db());

    // The recall starts now, beside the step that reads the history; its query is the user's text
    // before any evidence block. The query goes to the cloud only while its conversation is there.
    std::optional<EarlyRecall> recall;
    if (turn_uses_recall(in.message_text, project, !body.skill_category.empty())) {
        if (!storage::is_users_conversation(*history_scope, in.user_id, conversation_id)) {
            throw HttpError(404, "Conversation not found");
        }
        recall.emplace(std::string(combined), in.user_id, conversation_id, permissions.owner_memory);
    }
    storage::RecentMessages recent =
        read_turn_history(*history_scope, conversation_id, project.is_code_pack, user_msg_id);
    Json history_rows = std::move(recent.rows);
    const std::int64_t history_count = recent.total_rows - 1;  // every stored message but the new one

    std::string skill_category = std::move(body.skill_category);
    const bool skill_turn = !skill_category.empty();
    const bool context_has_files =
        json_truthy(in.attachments.raw) || !in.attachments_text.empty() || in.scope == "FILE" || in.scope == "BOTH";
    // The model's text is a text of its own only when an evidence block follows.
    std::string with_evidence;
    if (!project.project_evidence_inject.empty()) {
        with_evidence = with_evidence_block(combined, project.project_evidence_inject);
    }
    const std::string_view combined_for_model =
        project.project_evidence_inject.empty() ? combined : std::string_view(with_evidence);

    Json messages_for_model = build_turn_messages(history_scope, {.intake = in,
                                                                  .project = project,
                                                                  .permissions = permissions,
                                                                  .history_rows = history_rows,
                                                                  .history_count = history_count,
                                                                  .skill_turn = skill_turn,
                                                                  .context_has_files = context_has_files,
                                                                  .combined_for_model = combined_for_model,
                                                                  .recall = recall ? &*recall : nullptr});

    if (project_id && (in.scope == "FILE" || in.scope == "BOTH") && !project.is_code_pack) {
        add_project_tools_text(messages_for_model, *project_id, in.message_text, sources);
    }

    PreparedTurn prepared;
    if (permissions.memory_writes) {
        // Written once the answer has been streamed: the answer never waits on the embeddings of
        // a long message. The message is the turn's (the context's), not a copy of its own.
        prepared.write_memory = [watch = in.conversation_watch, user_msg_id](const std::string& text) {
            const core::TurnCloudScope cloud_scope(watch);
            guarded("WARN: vector memory insert failed for user message:",
                    [&] { memory::insert_vector_memory_for_message(*watch, user_msg_id, text, "user"); });
        };
    }

    turn::TurnContext& context = prepared.context;
    context.user_id = in.user_id;
    context.conversation_id = conversation_id;
    context.message_text = std::move(in.message_text);
    context.messages_for_model = std::move(messages_for_model);
    context.mode_tag = in.mode_tag;
    context.skill_category = std::move(skill_category);
    context.project_id = project_id;
    context.workspace_id = in.workspace_id;
    context.raw_attachments = std::move(in.attachments.raw);
    context.history_rows = std::move(history_rows);
    context.client_time_ms = in.client_time_ms;
    context.client_tz = in.client_tz;
    context.scope = in.scope;
    context.scan_requested = project.scan_requested;
    context.scan_hits = project.scan_hits;
    context.origin = origin;
    context.conversation_watch = std::move(in.conversation_watch);
    context.inbox_context = permissions.inbox_context;
    return prepared;
}

}  // namespace irvo::chat
