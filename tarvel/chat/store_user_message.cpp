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
    // no rows that nobody sees. The attachments are written with the message, before the turn
    // runs: a full disk is answered 507 and leaves neither the message nor a file of it.
    // The saver stores the attachments as the intake read them: their data URLs are not read again.
    const std::optional<storage::OwnedMessage> stored =
        storage::insert_owned_message(in.user_id, in.conversation_id, "user", in.message_text, in.attachments.raw,
                                      projects::message_attachment_saver(in.attachments.read));
    if (!stored) {
        throw HttpError(404, "Conversation not found");
    }
    const MessageId user_msg_id = stored->id;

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
