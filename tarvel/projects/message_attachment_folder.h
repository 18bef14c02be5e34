#pragma once

// Where a message's attachments are kept.

#include <string>

#include "common/ids/ids.h"

namespace irvo::projects {

// The folder of a conversation's message folders below the uploads folder:
// "conversations/<conversation id>".
inline std::string conversation_attachment_folder(ConversationId conversation_id) {
    return "conversations/" + std::to_string(conversation_id.value());
}

// The folder of message `message_id`'s attachments below the uploads folder:
// "conversations/<conversation id>/<message id>".
inline std::string message_attachment_folder(ConversationId conversation_id, MessageId message_id) {
    return conversation_attachment_folder(conversation_id) + "/" + std::to_string(message_id.value());
}

}  // namespace irvo::projects
