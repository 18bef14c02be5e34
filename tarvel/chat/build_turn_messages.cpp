/*
 * Turns a prepared turn into the message list for the model, along one of two paths. Skill and
 * code-pack turns use history and project context alone; other turns also get the conversation
 * summary, permitted facts and recalled snippets. Both paths end the history scope before building
 * the messages, so the scope is not held during that work.
 */
#include <optional>
#include <string>
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/memory/memory.h"
#include "common/db/db_scope.h"

namespace irvo::chat {

Json build_turn_messages(std::optional<storage::DbScope>& history_scope, const TurnMessagesInput& input) {
    const TurnIntake& in = input.intake;
    const ProjectContext& project = input.project;
    if (input.skill_turn || project.is_code_pack) {
        history_scope.reset();
        Json rows = input.history_rows;
        // The size check keeps the iterator arithmetic inside the array. With a limit of N and N +
        // 2 rows, the two oldest positions are dropped; a code-pack turn without a skill keeps all
        // its rows.
        if (input.skill_turn && rows.size() > kSkillTurnHistoryRows) {
            const Json::array_t& all = input.history_rows.get_ref<const Json::array_t&>();
            rows = Json(Json::array_t(all.end() - kSkillTurnHistoryRows, all.end()));
        }
        memory::ModelContext model_context;
        model_context.context_has_files = input.context_has_files;
        model_context.project_context = project.project_context_for_model;
        return memory::build_messages_for_model(rows, input.combined_for_model, model_context);
    }
    memory::ModelContext model_context;
    // The scope must hold a value on this path: the summary and the facts are both read through it
    // before it is reset.
    model_context.conversation_summary =
        memory::get_conversation_summary(*history_scope, in.conversation_id).value_or("");
    if (input.permissions.owner_memory) {
        model_context.long_term_facts = memory::get_recent_memory_facts(*history_scope, in.user_id, kRecentFacts);
    }
    history_scope.reset();
    if (input.recall) {
        model_context.vector_snippets = input.recall->take();
    }
    model_context.context_has_files = input.context_has_files;
    model_context.project_context = project.project_context_for_model;
    const bool vectors = !model_context.vector_snippets.empty();
    Json messages_for_model =
        memory::build_messages_for_model(input.history_rows, input.combined_for_model, model_context);
    // The first two values are fixed text because skill and code-pack turns have already returned
    // above.
    log_line(std::string("[MEMORY] skill_active=False code_pack=False summary=ON facts=") +
             (input.permissions.owner_memory ? "ON" : "OFF") + " vectors=" + (vectors ? "ON" : "OFF") +
             " history_turns=" + std::to_string(input.history_count));
    return messages_for_model;
}

}  // namespace irvo::chat
