#include "tarvel/chat/chat_internal.h"

namespace irvo::chat {

ChatTurnGate& chat_turn_gate() {
    // Never destroyed: a turn still streaming when the process exits gives its place back.
    static ChatTurnGate* const gate = new ChatTurnGate(kChatTurnsAtOnce, kChatTurnRetryAfter);
    return *gate;
}

}  // namespace irvo::chat
