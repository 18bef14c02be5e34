#include <vector>

#include "tarvel/projects/message_attachment_folder.h"
#include "tarvel/projects/projects.h"

namespace irvo::projects {

void remove_message_attachments_from_disk(ConversationId conversation_id, MessageId message_id,
                                          const Json& saved) noexcept {
    try {
        // What stays is left behind: nothing names these files.
        remove_attachment_files(conversation_id, {storage::SavedAttachments{message_id, saved}}, false);
    } catch (...) {
    }
}

}  // namespace irvo::projects
