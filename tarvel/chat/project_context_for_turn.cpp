/*
 * Gathers what a project chat turn tells the model about its project: evidence windows found by
 * searching its files, then a summary snippet joined with the file chunks nearest to the message.
 * Both parts are gathered only when the turn has a project, its scope is FILE or BOTH, and the
 * code pack is not active. The data comes through the optional callbacks of ProjectSources, and an
 * unset callback leaves its part out. Ordinary failures are logged and cost the turn only the part
 * concerned, while an HttpError from the context step ends the turn.
 */
#include <exception>
#include <stdexcept>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/routing/routing.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::chat {
namespace {

constexpr int kMaxHits = 20;
// The most characters of the project's nearest chunks a turn's context holds (a heavy turn's more).
constexpr int kSemanticContextChars = 8000;
constexpr int kHeavySemanticContextChars = 12000;

// Numbered line windows of the project's files that match the message's search queries.
std::string gather_evidence(std::int64_t project_id, const std::string& message_text, const ProjectSources& sources) {
    if (project_id < 1) {
        throw std::invalid_argument("project_id must be at least 1");
    }
    Json merged_hits = Json::array();
    const std::vector<std::string> queries = sources.project_queries_from_user_text
                                                 ? sources.project_queries_from_user_text(message_text)
                                                 : std::vector<std::string>{};
    for (const std::string& query : queries) {
        // A query left empty by the cut ends the whole gathering: the caller logs the exception
        // and leaves the evidence empty, dropping hits already merged from earlier queries.
        const std::string cut = cp_prefix(query, routing::kProjectQueryChars);
        if (cut.empty()) {
            throw std::invalid_argument("a project search query needs at least 1 character");
        }
        if (!sources.api_projects_search) continue;
        const Json result = sources.api_projects_search(project_id, cut, kMaxHits);
        // Hits are appended in query order with no check for duplicates, so a hit returned for two
        // queries is in the list twice. kMaxHits is passed for each query and does not bound the
        // merged list.
        for (const Json& hit : json_value_or(result, "hits", Json::array())) {
            merged_hits.push_back(hit);
        }
    }
    // The builder is called even when no query gave a hit; it then gets an empty list.
    if (!sources.build_project_evidence) return {};
    const Json slices = sources.build_project_evidence(project_id, merged_hits, routing::kEvidenceSlices,
                                                               routing::kEvidenceWindow);
    return json_truthy(slices) ? routing::render_project_evidence(slices) : std::string();
}

// The project context for the model: the project summary snippet (the stored summaries, the
// project's brought up to date first) and the chunks of its files nearest to the message.
std::string gather_project_context(UserId user_id, const storage::ConversationWatch& conversation, ProjectId project_id,
                                   const std::string& message_text, const std::string& mode_tag,
                                   const ProjectSources& sources) {
    // The refresh and the snippet have separate try blocks, so a failed refresh is logged and the
    // snippet is still asked for.
    try {
        // Made when a turn first needs them; the file summaries stay cached by content.
        if (sources.ensure_project_summary_cached) {
            sources.ensure_project_summary_cached(user_id, project_id);
        }
    } catch (const std::exception& failure) {
        log_line("[PROJECT SUMMARY] failed: " + debug_text(failure));
    }
    std::string snippet;
    try {
        if (sources.get_project_summary_injection_snippet) {
            snippet = sources.get_project_summary_injection_snippet(user_id, project_id, message_text);
        }
    } catch (const std::exception& failure) {
        log_line("[PROJECT SUMMARY] snippet failed: " + debug_text(failure));
    }
    // This limit is passed for the chunks alone; the summary snippet is added on top of it.
    const int max_chars = mode_tag == "heavy" ? kHeavySemanticContextChars : kSemanticContextChars;
    // The message goes to the cloud for its embedding only while its conversation is there.
    if (sources.get_project_context_semantic && conversation.deleted()) {
        throw HttpError(404, "Conversation not found");
    }
    // A failure here is not caught in this function: it reaches the caller, which then leaves the
    // context empty, snippet included.
    const std::string semantic_chunks =
        sources.get_project_context_semantic
            ? sources.get_project_context_semantic(user_id, project_id, message_text, max_chars)
            : std::string();
    std::string context = trim(snippet);
    // The blank line goes in only between two parts that both have text, so a lone snippet or lone
    // chunks carry no stray separator.
    if (!context.empty() && !semantic_chunks.empty()) context += "\n\n";
    context += semantic_chunks;
    if (!context.empty()) {
        log_line("[PROJECT CONTEXT] prepared " + std::to_string(cp_length(context)) + " chars for system message");
        log_line("[PROJECT CONTEXT PREVIEW] " + log_preview(context) + "...");
    }
    return context;
}

}  // namespace

ProjectContext project_context_for_turn(UserId user_id, const storage::ConversationWatch& conversation,
                                        const ConversationProject& project, const std::string& message_text,
                                        const std::string& scope, const std::string& mode_tag,
                                        const ProjectSources& sources) {
    ProjectContext context;
    // After a failed read project_id stays empty, which makes project_turn false below: the turn
    // goes on as one without a project, and the failure travels in the context for the caller to
    // report.
    if (project.failure) {
        context.project_read_failure = project.failure;
        log_line("WARN: failed to resolve conversations.project_id: " + *context.project_read_failure);
    } else {
        context.project_id = project.id;
    }

    context.is_code_pack = to_lower(trim(core::settings().ACTIVE_PACK_ID)) == "code";
    // The scope is compared exactly, capitals included. With project 12 and scope "FILE" this is
    // true; with the code pack active the same turn gets neither evidence nor context.
    const bool project_turn = context.project_id && (scope == "FILE" || scope == "BOTH") && !context.is_code_pack;
    if (project_turn) {
        try {
            context.project_evidence_inject = gather_evidence(*context.project_id, message_text, sources);
        } catch (const std::exception& failure) {
            log_line("[PROJECT EVIDENCE] failed: " + debug_text(failure));
            context.project_evidence_inject.clear();
        }
    }
    context.scan_requested = project_turn;
    context.scan_hits = -1;

    if (project_turn) {
        try {
            context.project_context_for_model = gather_project_context(
                user_id, conversation, ProjectId{*context.project_id}, message_text, mode_tag, sources);
        } catch (const HttpError&) {
            // Caught ahead of the general handler below, which would log the 404 and let the turn
            // go on without its context.
            throw;  // the conversation is gone: the turn ends here
        } catch (const std::exception& failure) {
            log_line("[PROJECT CONTEXT] failed: " + debug_text(failure));
            context.project_context_for_model.clear();
        }
    }
    return context;
}

}  // namespace irvo::chat
