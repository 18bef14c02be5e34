#pragma once

// The chat request pipeline: POST "/api/chat/stream" takes one user message for an existing
// conversation, checks and classifies it, gathers its attachments and project context, stores
// it with its memory, builds the message list and answers the turn engine's event stream; the
// front-end WebSocket "/api/ws/frontend" runs the same pipeline in process and answers each chat
// request with one frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/projects/projects.h"
#include "tarvel/turn/turn.h"
#include "common/http/application.h"
#include "common/http/request.h"
#include "common/http/response.h"
#include "common/http/websocket.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::chat {

// What the pipeline asks of the project, knowledge and document areas. An empty member stands
// for an area this build does not have: its step then finds nothing (no attachment text, no
// evidence, no summary, no semantic context, no project files), as when the area finds nothing.
struct ProjectSources {
    // The text of the attachments, as the intake read them, that are not images, in order, each
    // behind a heading, at most `max_chars` characters in all.
    std::function<std::string(const std::vector<projects::AttachmentData>& attachments, int max_chars,
                              const std::string& mode_tag)>
        extract_text_from_attachments;
    // The search queries that a message makes for a project search, in order.
    std::function<std::vector<std::string>(const std::string& user_text)> project_queries_from_user_text;
    // A literal search over the project's files: {"ok", "query", "hits": [{"rel_path", "line",
    // "text"}], "hit_count"}. Fails with HttpError (missing folder, time-out, ...).
    std::function<Json(std::int64_t project_id, const std::string& query, int max_hits)> api_projects_search;
    // Numbered line windows around the hits: [{"rel_path", "start_line", "end_line",
    // "lines": [{"n", "text"}]}].
    std::function<Json(std::int64_t project_id, const Json& hits, int max_slices, int window)> build_project_evidence;
    // The project's summary brought up to date; nothing when the project has no files.
    std::function<std::optional<std::string>(UserId user_id, ProjectId project_id)> ensure_project_summary_cached;
    // A short text about the project from its stored summaries, for the model; "" when nothing
    // is stored.
    std::function<std::string(UserId user_id, ProjectId project_id, const std::string& user_text)>
        get_project_summary_injection_snippet;
    // The project's chunks nearest to the query, under a heading, at most `max_chars` characters.
    std::function<std::string(UserId user_id, ProjectId project_id, const std::string& query, int max_chars)>
        get_project_context_semantic;
    // The fixed project search loop: {"files": [relative paths], "evidence_slices": [...],
    // "evidence_text": text}.
    std::function<Json(std::int64_t project_id, const std::string& user_text)> projects_tool_loop;
};

// The real sources: attachment text from the projects area, the search, evidence, loop and
// semantic context from routing, the project summary and its snippet from knowledge.
ProjectSources built_in_project_sources();

// Registers, in this order, the WebSocket "/api/ws/frontend" and POST "/api/chat/stream".
void register_chat_routes(Application& app, ProjectSources sources = built_in_project_sources());

// =============================================================================================
// The chat route

// The body of a chat request (POST "/api/chat/stream", or a "chat_request" frame of the front-end
// socket), read once where the request arrives.
struct ChatRequest {
    std::string mode;                  // trimmed and lower-cased; "" when empty
    std::string pack_id;               // trimmed and lower-cased; when empty the active pack, else "general"
    std::string message;               // trimmed; never empty
    std::int64_t conversation_id = 0;  // above 0
    Json workspace_id;                 // as sent; null when absent
    Json client_time_ms;               // as sent; null when absent
    std::string client_tz;             // trimmed
    Json attachments = Json::array();  // as sent ([] when empty); a list of objects
    std::string skill_category;        // trimmed; "" for none
};

// Reads a chat request body. Throws std::invalid_argument for a body that is not an object;
// HttpError 400 for a `pack_id`, `message`, `client_tz` or `skill_category` that body_text
// refuses, 400 "message is required", 400 "Select a Project Chat first (...)" without a
// `conversation_id`, 400 "conversation_id must be a positive whole number, not <value>", and the
// 400 of `attachments` that is not a list of objects (storage::message_attachments). The request
// takes the attachment list over from `body`.
ChatRequest read_chat_request(Json body);

// The turn's mode: "video" for the mode video (any pack), "max" for the pack "code" with the
// mode "code" or "max", "heavy" for "heavy", "full" or "deep", else "fast". Both arguments are
// already trimmed and lower-cased.
std::string derive_mode_tag(const std::string& raw_mode, const std::string& pack_id);

// The project context of one turn: the conversation's project and, for a project turn (a project
// chat outside the code pack whose scope is "FILE" or "BOTH"), the rendered evidence.
struct ProjectContext {
    std::optional<std::int64_t> project_id;  // its project (null or 0: none)
    // Why the project could not be read (the failure's description), when it could not.
    std::optional<std::string> project_read_failure;
    bool is_code_pack = false;
    std::string project_evidence_inject;    // "" without evidence
    std::string project_context_for_model;  // summary snippet and nearest chunks; "" without
    bool scan_requested = false;            // a project turn
    std::int64_t scan_hits = -1;
};

// The conversation's project as the turn's intake read it, with the other facts it starts from:
// its id (nullopt for none), or the description of the failure that kept it unread.
struct ConversationProject {
    std::optional<std::int64_t> id;
    std::optional<std::string> failure;
};

// Gathers the project context of a turn from the project that the intake read (a read failure is
// printed here). Each step that fails prints its line and goes on without what it would have
// found. A project turn also gets the project summary snippet (the project summary refreshed
// first) and the semantic context of its files, which reach the model's system message; its
// message goes for that to the cloud only while this server has not deleted the watched
// conversation (`conversation`), else HttpError 404 "Conversation not found", the one failure
// thrown.
ProjectContext project_context_for_turn(UserId user_id, const storage::ConversationWatch& conversation,
                                        const ConversationProject& project, const std::string& message_text,
                                        const std::string& scope, const std::string& mode_tag,
                                        const ProjectSources& sources);

// A turn ready to run, and what it leaves for after its answer.
struct PreparedTurn {
    turn::TurnContext context;
    // Writes the user message's vector memory (failures are logged), given the context's
    // message_text; empty when the turn may not add to the user's memory. Run after the answer,
    // so that the answer never waits on it.
    std::function<void(const std::string& message_text)> write_memory;
};

// Checks one chat request, stores the user message with its attachments and declared fact, and
// prepares the turn. Refusals throw HttpError 400 (read_chat_request) before anything is stored,
// 404 "Conversation not found" for a conversation that is not the local user's; nothing reaches
// the cloud (recall, project context) before the message is stored.
PreparedTurn prepare_turn(const Request& request, ChatRequest body, const ProjectSources& sources);

// POST "/api/chat/stream": the prepared turn's event stream ("text/event-stream", no caching),
// then the user message's vector memory before the stream ends, whatever became of the client.
Response chat_stream(const Request& request, ChatRequest body, const ProjectSources& sources);

// =============================================================================================
// The front-end WebSocket

// At most this many chat requests of one socket run at once; a further one is answered with an
// error reply.
inline constexpr int kMaxChatTasksPerSocket = 4;

// What a finished event stream answers: the message deltas joined, and the last value of each
// side event.
struct ChatReply {
    std::string reply;
    Json title, citations, exercises, recipes, files;  // null when the stream had none
};

// Reads a whole chat event stream. Throws when a message event's data is not an object or its
// delta is not text.
ChatReply read_event_stream(const std::string& stream);

// The "data" of the reply frame: "reply", then "title", "citations", "exercises", "recipes" and
// "files" when truthy.
Json reply_data(const ChatReply& reply);

// Serves one front-end socket until the client leaves: "ping" is answered "pong", a chat request
// runs the chat route in process on a task of its own and is answered with one frame. A request
// that fails is answered {"reply": "Error: <text>"}: for an HTTP error its status and detail
// ("Error: 400: message is required"), for a database failure the status and detail the HTTP
// routes answer it with ("Error: 507: the database's disk is full", "Error: 503: Database
// unavailable"), never the database server's own words; for any other failure its message.
// Waits for its tasks before it returns.
void frontend_ws(WebSocketConnection& socket, const ProjectSources& sources);

}  // namespace irvo::chat
