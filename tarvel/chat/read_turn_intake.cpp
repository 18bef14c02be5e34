#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "common/db/db_scope.h"
#include "common/http/http_error.h"

namespace irvo::chat {
TurnIntake read_turn_intake(const Request& request, ChatRequest& body, const ProjectSources& sources) {
    TurnIntake in;
    // The facts the turn starts from are read on one connection, given back before the
    // attachments are read: the local user, the conversation's owner, whether the conversation
    // holds outsiders' text, and its project.
    std::optional<storage::DbScope> scope(storage::db());
    in.user_id = storage::ensure_local_user_id(*scope);

    in.mode_tag = derive_mode_tag(body.mode, body.pack_id);
    in.attachments_max_chars = in.mode_tag == "heavy" ? kHeavyAttachmentChars : kAttachmentChars;

    in.message_text = std::move(body.message);
    in.workspace_id = std::move(body.workspace_id);
    in.scope = std::string(routing::route_scope(in.message_text));
    in.client_time_ms = std::move(body.client_time_ms);
    in.client_tz = std::move(body.client_tz);

    // Watched from before the read that finds it: a delete of this server after that read reaches
    // the turn.
    in.conversation_watch =
        std::make_shared<const storage::ConversationWatch>(in.user_id, ConversationId{body.conversation_id});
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

    // Each attachment is read once, here: an attachment whose data cannot be read is refused
    // before anything is read or stored, and the bytes read serve the image test, the text and
    // the store.
    in.attachments.read = projects::read_attachment_data(body.attachments);
    in.attachments.raw = std::move(body.attachments);
    const bool has_text = std::any_of(in.attachments.read.begin(), in.attachments.read.end(),
                                      [](const projects::AttachmentData& data) { return data.image_type.empty(); });
    if (has_text && sources.extract_text_from_attachments) {
        in.attachments_text =
            sources.extract_text_from_attachments(in.attachments.read, in.attachments_max_chars, in.mode_tag);
    }
    return in;
}

}  // namespace irvo::chat
