/*
 * Keeps a watch registered from construction to destruction, so that a delete of its conversation
 * can mark it.
 */
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ConversationWatch::ConversationWatch(UserId user_id, ConversationId conversation_id)
    : core::ConversationMark(user_id, conversation_id) {
    conversation_watches().add(*this);
}

ConversationWatch::~ConversationWatch() {
    conversation_watches().remove(*this);
}

}  // namespace irvo::storage
