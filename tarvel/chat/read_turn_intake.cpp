#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/routing/routing.h"
#include "common/http/body_text.h"
#include "common/http/http_error.h"
#include "common/text/text.h"

namespace irvo::chat {
namespace {

constexpr std::string_view kProjectChatFirst =
    "Select a Project Chat first (click \u2018+ New Project Chat\u2019 or pick one under the project).";

Json value_of(const Json& payload, const char* key) {
    return payload.contains(key) ? payload[key] : Json(nullptr);
}

}  // namespace

TurnIntake read_turn_intake(const Request& request, const Json& payload, const ProjectSources& sources) {
    TurnIntake in;
    // The facts the turn starts from are read on one connection, given back before the
    // attachments are read: the local user, the conversation's owner, whether the conversation
    // holds outsiders' text, and its project.
    std::optional<storage::DbScope> scope(storage::db());
    in.user_id = storage::ensure_local_user_id(*scope);
    if (!payload.is_object()) {
        throw std::invalid_argument("the chat request body must be a JSON object, not " + py_repr(payload));
    }

    const std::string raw_mode = json_is_empty(payload, "mode") ? "" : to_lower(trim(py_str(payload["mode"])));
    std::string pack_id = body_text(payload, "pack_id");
    if (pack_id.empty()) pack_id = core::settings().ACTIVE_PACK_ID;
    if (pack_id.empty()) pack_id = "general";
    in.mode_tag = derive_mode_tag(raw_mode, to_lower(trim(pack_id)));
    in.attachments_max_chars = in.mode_tag == "heavy" ? 112500 : 50000;

    in.message_text = body_text(payload, "message");
    if (const std::string_view kept = trim_view(in.message_text); kept.size() != in.message_text.size()) {
        const auto begin = static_cast<std::size_t>(kept.data() - in.message_text.data());
        in.message_text.erase(begin + kept.size());
        in.message_text.erase(0, begin);
    }
    in.workspace_id = value_of(payload, "workspace_id");
    in.scope = std::string(routing::route_scope(in.message_text));
    in.client_time_ms = value_of(payload, "client_time_ms");
    in.client_tz = trim(body_text(payload, "client_tz"));

    if (in.message_text.empty()) {
        throw HttpError(400, "message is required");
    }
    if (json_is_empty(payload, "conversation_id")) {
        throw HttpError(400, std::string(kProjectChatFirst));
    }
    const std::optional<std::int64_t> number = conversation_number(payload["conversation_id"]);
    if (!number) {
        throw HttpError(400,
                        "conversation_id must be a positive whole number, not " + py_repr(payload["conversation_id"]));
    }
    if (!storage::is_users_conversation(*scope, in.user_id, *number)) {
        throw HttpError(404, "Conversation not found");
    }
    in.conversation_id = *number;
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

    in.attachments = sort_attachments(payload);
    if (!in.attachments.texts.empty() && sources.extract_text_from_attachments) {
        in.attachments_text =
            sources.extract_text_from_attachments(in.attachments.texts, in.attachments_max_chars, in.mode_tag);
    }
    return in;
}

}  // namespace irvo::chat
