#include "tarvel/projects/projects.h"

namespace irvo::projects {

storage::AttachmentSaver message_attachment_saver() {
    return storage::AttachmentSaver{persist_message_attachments_to_disk, remove_message_attachments_from_disk,
                                   remove_conversation_attachments_from_disk};
}

}  // namespace irvo::projects
