#include <cstdint>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/memory/memory.h"

namespace irvo::chat {

storage::RecentMessages read_turn_history(storage::DbScope& scope, ConversationId conversation_id, bool is_code_pack,
                                          MessageId user_message_id) {
    // Only what the turn can send is loaded: the newest messages that are not blank, the general
    // turn's within its history budget; the code-pack turn sends its recent messages whole.
    storage::RecentMessagesWindow window{.budget = memory::MAX_HISTORY_CHARS,
                                         .max_rows = memory::MAX_HISTORY_TURNS,
                                         .trimmed = true,
                                         .except_id = user_message_id};
    if (is_code_pack) window.budget = SIZE_MAX;
    return storage::list_recent_messages(scope, conversation_id, window);
}

}  // namespace irvo::chat
