#include <cstdint>
#include <optional>
#include <string>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/memory/memory.h"
#include "tarvel/projects/projects.h"
#include "common/http/http_error.h"

namespace irvo::chat {

MessageId store_user_message(const TurnIntake& in, bool memory_writes) {
    // Stored only while the conversation is still the user's: one deleted since the check gets
    // no rows that nobody sees.
    const std::optional<MessageId> stored =
        storage::insert_owned_message(in.user_id, in.conversation_id, "user", in.message_text);
    if (!stored) {
        throw HttpError(404, "Conversation not found");
    }
    const MessageId user_msg_id = *stored;

    guarded("WARN: failed to persist message attachments:", [&] {
        const Json& raw = in.attachments.raw;
        const Json persisted = projects::persist_message_attachments_to_disk(in.conversation_id, user_msg_id,
                                                                             raw.is_array() ? raw : Json::array());
        if (!persisted.empty()) storage::record_message_attachments(in.conversation_id, user_msg_id, persisted);
    });

    if (memory_writes) {
        guarded("WARN: explicit memory capture failed:", [&] {
            if (const std::optional<std::string> fact = declared_fact(in.message_text)) {
                memory::insert_memory_facts(in.user_id, {*fact}, std::string("user_declared"));
            }
        });
    }
    return user_msg_id;
}

}  // namespace irvo::chat
