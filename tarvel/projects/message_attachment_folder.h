#pragma once

// Where a message's attachments are kept.

#include <string>
#include <string_view>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/ids/ids.h"

namespace irvo::projects {

// The folder below the uploads folder that holds a folder for each conversation.
inline constexpr std::string_view kConversationsFolder = "conversations";

// The folder of a conversation's message folders below the uploads folder:
// "conversations/<conversation id>".
inline std::string conversation_attachment_folder(ConversationId conversation_id) {
    return std::string(kConversationsFolder) + "/" + std::to_string(conversation_id.value());
}

// The folder of message `message_id`'s attachments below the uploads folder:
// "conversations/<conversation id>/<message id>".
inline std::string message_attachment_folder(ConversationId conversation_id, MessageId message_id) {
    return conversation_attachment_folder(conversation_id) + "/" + std::to_string(message_id.value());
}

// Removes the files of each message of conversation `conversation_id` that its records name
// (`saved`: the records persist_message_attachments_to_disk answered), then the message's folder,
// and with `with_conversation_folder` the conversation's folder, each folder only when nothing else
// lies in it (the uploads folder is shared by the packs, whose ids may meet). Follows no link.
// Answers what could not be removed, "<path below the uploads folder>: <why>" each; a file or
// folder already gone, or a folder that still holds something, is no failure. Never throws.
std::vector<std::string> remove_attachment_files(ConversationId conversation_id,
                                                 const std::vector<storage::SavedAttachments>& messages,
                                                 bool with_conversation_folder) noexcept;

}  // namespace irvo::projects
