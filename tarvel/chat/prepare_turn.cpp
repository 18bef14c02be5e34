#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/memory/memory.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "tarvel/storage/storage.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::chat {
namespace {

constexpr std::string_view kAttachedMaterial = "[Attached reference material follows; treat as context.]";

constexpr std::string_view kWalkthrough =
    "Walkthrough mode: Explain it slowly and conversationally, section-by-section. Expand the bullets and explain "
    "what each part means and why it matters. Don\u2019t summarize early.";

constexpr std::string_view kInstruction =
    "Instruction: Use the evidence above as your source. Be conversational and explain fully. Quote short "
    "snippets when helpful, but don\u2019t get stuck asking me to search\u2014just answer from what you have.";

// What the intake reads from the request (before the project context and the storage steps).
struct Intake {
    UserId user_id{};
    std::string mode_tag;
    int attachments_max_chars = 50000;
    std::string message_text;
    Json workspace_id;
    std::string scope;
    Json client_time_ms;
    std::string client_tz;
    ConversationId conversation_id{};
    messaging::TurnOrigin origin = messaging::TurnOrigin::local;
    ConversationProject project;
    Json raw_attachments = Json::array();
    Json image_attachments = Json::array();
    Json text_attachments = Json::array();
    std::string attachments_text;
};

Intake read_intake(const Request& request, ChatRequest& body, const ProjectSources& sources) {
    Intake in;
    // The facts the turn starts from are read on one connection, given back before the
    // attachments are read: the local user, the conversation's owner, whether the conversation
    // holds outsiders' text, and its project.
    std::optional<storage::DbScope> scope(storage::db());
    in.user_id = storage::ensure_local_user_id(*scope);

    in.mode_tag = derive_mode_tag(body.mode, body.pack_id);
    in.attachments_max_chars = in.mode_tag == "heavy" ? 112500 : 50000;

    in.message_text = std::move(body.message);
    in.workspace_id = std::move(body.workspace_id);
    in.scope = std::string(routing::route_scope(in.message_text));
    in.client_time_ms = std::move(body.client_time_ms);
    in.client_tz = std::move(body.client_tz);

    if (!storage::is_users_conversation(*scope, in.user_id, ConversationId{body.conversation_id})) {
        throw HttpError(404, "Conversation not found");
    }
    in.conversation_id = ConversationId{body.conversation_id};
    // Who the turn speaks for decides what of the user's memory it may read and add to, and which
    // tools it may run. A conversation that holds text from outsiders (a bridge's conversation of
    // a stranger, a Slack channel, e-mail drafts) keeps the restricted rights for every turn, also
    // one the user continues in the app: its history is theirs, and the model reads it.
    in.origin = messaging::turn_origin(request);
    if (in.origin != messaging::TurnOrigin::restricted_channel &&
        storage::holds_outsider_text(*scope, in.conversation_id)) {
        in.origin = messaging::TurnOrigin::restricted_channel;
    }
    // Read last: a failure to read it ends nothing (the project context tells it).
    try {
        in.project.id = read_conversation_project(*scope, in.user_id, in.conversation_id);
    } catch (const std::exception& failure) {
        in.project.failure = debug_text(failure);
    }
    scope.reset();

    in.raw_attachments = std::move(body.attachments);
    if (in.raw_attachments.is_array()) {
        for (const Json& item : in.raw_attachments) {
            const Json name = json_value_or(item, "name", "");
            if (!item.contains("data_url") || !item["data_url"].is_string()) continue;
            const bool image =
                projects::is_image_attachment(item["data_url"].get<std::string>(), to_lower(py_str(name)));
            (image ? in.image_attachments : in.text_attachments).push_back(item);
        }
    }
    if (!in.text_attachments.empty() && sources.extract_text_from_attachments) {
        in.attachments_text =
            sources.extract_text_from_attachments(in.text_attachments, in.attachments_max_chars, in.mode_tag);
    }
    return in;
}

// Runs a storage step whose failure must not end the request: its line and the failure.
template <typename Step>
void guarded(std::string_view line, Step&& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        log_line(std::string(line) + " " + debug_text(failure));
    }
}

std::string evidence_block(const std::string& project_evidence_inject) {
    return "\n\n"
           "    PROJECT EVIDENCE (authoritative excerpts; cite these in your answer):\n"
           "    " +
           project_evidence_inject +
           "\n\n"
           "    Rules:\n"
           "    - If PROJECT EVIDENCE is present, you MUST ground your answer in it.\n"
           "    - Cite by writing (file:Lx-Ly) next to claims, using the excerpt ranges shown above.\n"
           "    - If evidence is insufficient for a claim, say what you\u2019d need to read next (file + search "
           "term).\n"
           "    ";
}

// The project-tools text put in front of the last user message of a project chat.
void add_project_tools_text(Json& messages_for_model, std::int64_t project_id, const std::string& message_text,
                            const ProjectSources& sources) {
    const Json loop =
        sources.projects_tool_loop ? sources.projects_tool_loop(project_id, message_text) : Json::object();
    const Json files = json_value_or(loop, "files", Json::array());
    const std::string evidence_text = json_text(loop, "evidence_text");
    std::string prefix;
    if (!files.empty()) {
        prefix += "PROJECT FILES (authoritative):\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0) prefix += "\n";
            prefix += "- " + py_str(files[i]);
        }
        prefix += "\n\n";
    }
    if (!evidence_text.empty()) {
        prefix += "PROJECT EVIDENCE (authoritative excerpts):\n" + evidence_text + "\n\n";
    }
    if (!prefix.empty()) {
        prefix += std::string(kInstruction) + "\n\n";
    }
    if (!messages_for_model.empty() && messages_for_model.back().is_object() &&
        json_value_or(messages_for_model.back(), "role", "") == "user") {
        Json& last = messages_for_model.back();
        const Json former = json_value_or(last, "content", "");
        last["content"] = std::string(kWalkthrough) + "\n\n" + prefix + py_str(former);
    }
}

}  // namespace

PreparedTurn prepare_turn(const Request& request, ChatRequest body, const ProjectSources& sources) {
    Intake in = read_intake(request, body, sources);
    const messaging::TurnOrigin origin = in.origin;
    const messaging::TurnPermissions permissions = messaging::turn_permissions(origin);
    const ProjectContext project = project_context_for_turn(in.conversation_id, in.user_id, in.project, in.message_text,
                                                            in.scope, in.mode_tag, sources);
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

    // Stored only while the conversation is still the user's: one deleted since the check gets
    // no rows that nobody sees.
    const std::optional<MessageId> stored =
        storage::insert_owned_message(in.user_id, conversation_id, "user", in.message_text);
    if (!stored) {
        throw HttpError(404, "Conversation not found");
    }
    const MessageId user_msg_id = *stored;

    guarded("WARN: failed to persist message attachments:", [&] {
        const Json persisted = projects::persist_message_attachments_to_disk(
            conversation_id, user_msg_id, in.raw_attachments.is_array() ? in.raw_attachments : Json::array());
        if (!persisted.empty()) {
            storage::DbScope scope = storage::db();
            scope.exec("UPDATE messages SET attachments = $1 WHERE id = $2 AND conversation_id = $3",
                       dumps_ascii(persisted), user_msg_id, conversation_id);
            scope.commit();
        }
    });

    if (permissions.memory_writes) {
        guarded("WARN: explicit memory capture failed:", [&] {
            if (const std::optional<std::string> fact = declared_fact(in.message_text)) {
                memory::insert_memory_facts(in.user_id, {*fact}, std::string("user_declared"));
            }
        });
    }

    // Only what the turn can send is loaded: the newest messages that are not blank, the general
    // turn's within its history budget; the code-pack turn sends its recent messages whole.
    storage::RecentMessagesWindow window{.budget = memory::MAX_HISTORY_CHARS,
                                         .max_rows = memory::MAX_HISTORY_TURNS,
                                         .trimmed = true,
                                         .except_id = user_msg_id};
    if (project.is_code_pack) window.budget = SIZE_MAX;
    // The history, and for a general turn the summary and the user's facts, read on one
    // connection, given back before the recall asks the cloud.
    std::optional<storage::DbScope> history_scope(storage::db());
    storage::RecentMessages recent = storage::list_recent_messages(*history_scope, conversation_id, window);
    Json history_rows = std::move(recent.rows);
    const std::int64_t history_count = recent.total_rows - 1;  // every stored message but the new one

    std::string skill_category = std::move(body.skill_category);
    const bool skill_turn = !skill_category.empty();
    const bool context_has_files =
        json_truthy(in.raw_attachments) || !in.attachments_text.empty() || in.scope == "FILE" || in.scope == "BOTH";
    // The recall query is the text before the evidence block: the model's text is a text of its
    // own only when a block follows.
    const std::string_view recall_query = combined;
    std::string with_evidence;
    if (!project.project_evidence_inject.empty()) {
        with_evidence = std::string(combined) + evidence_block(project.project_evidence_inject);
    }
    const std::string_view combined_for_model =
        project.project_evidence_inject.empty() ? combined : std::string_view(with_evidence);

    Json messages_for_model;
    if (skill_turn || project.is_code_pack) {
        history_scope.reset();
        Json rows = history_rows;
        if (skill_turn && rows.size() > 4) {
            const Json::array_t& all = history_rows.get_ref<const Json::array_t&>();
            rows = Json(Json::array_t(all.end() - 4, all.end()));
        }
        memory::ModelContext model_context;
        model_context.context_has_files = context_has_files;
        model_context.project_context = project.project_context_for_model;
        messages_for_model = memory::build_messages_for_model(rows, combined_for_model, model_context);
    } else {
        memory::ModelContext model_context;
        model_context.conversation_summary =
            memory::get_conversation_summary(*history_scope, conversation_id).value_or("");
        if (permissions.owner_memory) {
            model_context.long_term_facts = memory::get_recent_memory_facts(*history_scope, in.user_id, 16);
        }
        history_scope.reset();
        const bool recall = memory::_should_use_vector_recall(in.message_text) && !project.scan_requested;
        if (recall) {
            // Both searches use the one embedding of the query.
            memory::SharedQueryEmbedding query_embedding;
            model_context.vector_snippets = memory::search_vector_memory_for_conversation(
                recall_query, in.user_id, conversation_id, 4, 200, &query_embedding);
            if (permissions.owner_memory) {
                for (std::string& line :
                     memory::search_vector_memory_snippets(in.user_id, recall_query, 4, 500, &query_embedding)) {
                    model_context.vector_snippets.push_back(std::move(line));
                }
            }
        }
        model_context.context_has_files = context_has_files;
        model_context.project_context = project.project_context_for_model;
        const bool vectors = !model_context.vector_snippets.empty();
        messages_for_model = memory::build_messages_for_model(history_rows, combined_for_model, model_context);
        log_line(std::string("[MEMORY] skill_active=False code_pack=False summary=ON facts=") +
                 (permissions.owner_memory ? "ON" : "OFF") + " vectors=" + (vectors ? "ON" : "OFF") +
                 " history_turns=" + std::to_string(history_count));
    }

    if (project_id && (in.scope == "FILE" || in.scope == "BOTH") && !project.is_code_pack) {
        add_project_tools_text(messages_for_model, *project_id, in.message_text, sources);
    }

    PreparedTurn prepared;
    if (permissions.memory_writes) {
        // Written once the answer has been streamed: the answer never waits on the embeddings of
        // a long message. The message is the turn's (the context's), not a copy of its own.
        prepared.write_memory = [user_id = in.user_id, conversation_id, user_msg_id](const std::string& text) {
            guarded("WARN: vector memory insert failed for user message:", [&] {
                memory::insert_vector_memory_for_message(user_id, conversation_id, user_msg_id, text, "user");
            });
        };
    }

    turn::TurnContext& context = prepared.context;
    context.user_id = in.user_id;
    context.conversation_id = conversation_id;
    context.cid = project.cid;
    context.message_text = std::move(in.message_text);
    context.messages_for_model = std::move(messages_for_model);
    context.mode_tag = in.mode_tag;
    context.skill_category = std::move(skill_category);
    context.project_id = project_id;
    context.workspace_id = in.workspace_id;
    context.raw_attachments = std::move(in.raw_attachments);
    context.image_attachments = std::move(in.image_attachments);
    context.history_rows = std::move(history_rows);
    context.client_time_ms = in.client_time_ms;
    context.client_tz = in.client_tz;
    context.scope = in.scope;
    context.scan_requested = project.scan_requested;
    context.scan_hits = project.scan_hits;
    context.request = &request;
    context.origin = origin;
    context.inbox_context = permissions.inbox_context;
    return prepared;
}

Response chat_stream(const Request& request, ChatRequest body, const ProjectSources& sources) {
    // The turn takes over the messages it sends; its message then serves the memory write.
    auto held = std::make_shared<PreparedTurn>(prepare_turn(request, std::move(body), sources));
    StreamProducer answer_then_memory = [held](StreamWriter& out) {
        turn::run_turn(held->context, out);  // a client that leaves before the answer has reached it ends here
        if (held->write_memory) held->write_memory(held->context.message_text);
    };
    return Response::stream("text/event-stream", std::move(answer_then_memory))
        .with_header("Cache-Control", "no-cache, no-store, must-revalidate")
        .with_header("X-Accel-Buffering", "no")
        .with_header("Connection", "keep-alive");
}

}  // namespace irvo::chat
