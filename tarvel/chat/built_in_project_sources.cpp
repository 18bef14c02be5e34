/*
 * Connects the chat pipeline to the projects, routing and knowledge areas by filling every member
 * of the source table with a forwarding function. The pipeline calls through the table, so another
 * table can be passed in its place when the routes are registered. The functions capture nothing,
 * which lets copies of the table outlive this call and share no state of their own.
 */
#include <vector>

#include "tarvel/chat/chat.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"

namespace irvo::chat {

ProjectSources built_in_project_sources() {
    ProjectSources sources;
    sources.extract_text_from_attachments = [](const std::vector<projects::AttachmentData>& attachments,
                                               int max_chars, const std::string& mode_tag) {
        return projects::extract_text_from_attachments(attachments, max_chars, mode_tag);
    };
    sources.project_queries_from_user_text = [](const std::string& user_text) {
        return routing::_project_queries_from_user_text(user_text);
    };
    // The search takes one request object, so the three arguments are packed in its field order.
    // Its HttpError is not caught here and reaches the pipeline step that called it.
    sources.api_projects_search = [](std::int64_t project_id, const std::string& query, int max_hits) {
        return routing::api_projects_search(routing::ProjectSearchIn{project_id, query, max_hits});
    };
    sources.build_project_evidence = [](std::int64_t project_id, const Json& hits, int max_slices, int window) {
        return routing::build_project_evidence(project_id, hits, max_slices, window);
    };
    // This refreshes the stored summary that the snippet source below draws on, so the order of
    // the two calls matters to the caller.
    sources.ensure_project_summary_cached = [](UserId user_id, ProjectId project_id) {
        return knowledge::ensure_project_summary_cached(user_id, project_id);
    };
    sources.get_project_summary_injection_snippet = [](UserId user_id, ProjectId project_id,
                                                       const std::string& user_text) {
        return knowledge::get_project_summary_injection_snippet(user_id, project_id, user_text);
    };
    sources.get_project_context_semantic = [](UserId user_id, ProjectId project_id, const std::string& query,
                                              int max_chars) {
        return routing::get_project_context_semantic(user_id, project_id, query, max_chars);
    };
    sources.projects_tool_loop = [](std::int64_t project_id, const std::string& user_text) {
        return routing::projects_tool_loop(project_id, user_text);
    };
    return sources;
}

}  // namespace irvo::chat
