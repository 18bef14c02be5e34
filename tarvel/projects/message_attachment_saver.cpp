/*
 * Bundles the functions that write and remove message attachments into the saver that storage
 * takes, either reading the items from the JSON when called or using items read beforehand.
 */
#include <vector>

#include "tarvel/projects/projects.h"

namespace irvo::projects {

storage::AttachmentSaver message_attachment_saver() {
    return storage::AttachmentSaver{
        [](ConversationId conversation_id, MessageId message_id, const Json& attachments) {
            return persist_message_attachments_to_disk(conversation_id, message_id, attachments);
        },
        remove_message_attachments_from_disk, remove_conversation_attachments_from_disk};
}

// The lambda keeps a reference to `read`, so the vector must outlive the returned saver; the JSON
// passed at the call is ignored.
storage::AttachmentSaver message_attachment_saver(const std::vector<AttachmentData>& read) {
    return storage::AttachmentSaver{
        [&read](ConversationId conversation_id, MessageId message_id, const Json&) {
            return persist_message_attachments_to_disk(conversation_id, message_id, read);
        },
        remove_message_attachments_from_disk, remove_conversation_attachments_from_disk};
}

}  // namespace irvo::projects
