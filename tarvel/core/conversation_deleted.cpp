/*
 * Builds the exception's message from the conversation's id and keeps the id for the catcher to
 * read.
 */
#include "tarvel/core/core.h"

namespace irvo::core {

ConversationDeleted::ConversationDeleted(ConversationId conversation_id)
    : std::runtime_error("conversation " + std::to_string(conversation_id.value()) +
                         " was deleted: nothing more is asked of the cloud for it"),
      conversation_id_(conversation_id) {}

}  // namespace irvo::core
