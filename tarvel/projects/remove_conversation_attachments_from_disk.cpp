/*
 * Clears a deleted conversation's attachments from disk and logs one warning for each failure that
 * remove_attachment_files returns.
 */
#include <string>
#include <vector>

#include "tarvel/projects/message_attachment_folder.h"
#include "tarvel/projects/projects.h"
#include "common/log.h"

namespace irvo::projects {

void remove_conversation_attachments_from_disk(ConversationId conversation_id,
                                               const std::vector<storage::SavedAttachments>& messages) noexcept {
    // Building the warning text can throw, which must not leave a noexcept function.
    try {
        for (const std::string& failure : remove_attachment_files(conversation_id, messages, true)) {
            log_line("WARN: failed to remove an attachment of deleted conversation " +
                     std::to_string(conversation_id.value()) + ": " + failure);
        }
    } catch (...) {
    }
}

}  // namespace irvo::projects
