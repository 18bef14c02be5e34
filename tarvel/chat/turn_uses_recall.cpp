/*
 * Allows vector recall only if the message text calls for it and the turn is no skill turn, no
 * code-pack turn and has no project scan requested.
 */
#include <string>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/memory/memory.h"

namespace irvo::chat {

bool turn_uses_recall(const std::string& message_text, const ProjectContext& project, bool skill_turn) {
    return !skill_turn && !project.is_code_pack && memory::_should_use_vector_recall(message_text) &&
           !project.scan_requested;
}

}  // namespace irvo::chat
