#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ConversationWatch::ConversationWatch(UserId user_id, ConversationId conversation_id)
    : user_id_(user_id), conversation_id_(conversation_id) {
    conversation_watches().add(*this);
}

ConversationWatch::~ConversationWatch() {
    conversation_watches().remove(*this);
}

}  // namespace irvo::storage
