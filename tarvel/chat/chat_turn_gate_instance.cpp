#include "tarvel/chat/chat_internal.h"

namespace irvo::chat {

ChatTurnGate& chat_turn_gate() {
    // Never destroyed: a turn still streaming when the process exits gives its place back.
    static ChatTurnGate* const gate = new ChatTurnGate(CHAT_TURNS_AT_ONCE, CHAT_TURN_RETRY_AFTER);
    return *gate;
}

}  // namespace irvo::chat
