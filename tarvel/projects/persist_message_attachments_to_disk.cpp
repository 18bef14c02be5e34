#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/message_attachment_folder.h"
#include "tarvel/projects/projects.h"
#include "tarvel/projects/unique_file_writer.h"
#include "common/files/files.h"

namespace irvo::projects {

Json persist_message_attachments_to_disk(ConversationId conversation_id, MessageId message_id,
                                         const Json& raw_attachments) {
    if (!raw_attachments.is_array() || raw_attachments.empty()) {
        return Json::array();
    }
    // Every item is read before anything is made: an item that cannot be saved leaves no folder
    // and no file.
    std::vector<AttachmentData> items;
    items.reserve(raw_attachments.size());
    std::size_t position = 0;
    for (const Json& item : raw_attachments) {
        ++position;
        if (!item.is_object()) {
            throw std::invalid_argument(std::string("attachment must be an object, not ") + item.type_name());
        }
        items.push_back(attachment_data(item, position));  // refuses a name that is not text too
    }
    return persist_message_attachments_to_disk(conversation_id, message_id, items);
}

Json persist_message_attachments_to_disk(ConversationId conversation_id, MessageId message_id,
                                         const std::vector<AttachmentData>& attachments) {
    Json stored = Json::array();
    if (attachments.empty()) {
        return stored;
    }
    const std::string relative = message_attachment_folder(conversation_id, message_id);
    // Each folder below the uploads folder is created and opened relative to its parent without
    // following a link, and the files are created in the folder so opened: a link planted in the
    // uploads folder cannot send them elsewhere.
    UniqueFileWriter files(make_folders_nofollow(core::settings().UPLOADS_DIR, relative));
    for (const AttachmentData& item : attachments) {
        const std::string saved = files.write(safe_filename(item.name.empty() ? "attachment" : item.name), item.bytes);
        stored.push_back(Json{
            {"name", saved},
            {"mime", item.media_type},
            {"url", "/uploads/" + relative + "/" + saved},
            {"size_bytes", item.bytes.size()},
        });
    }
    files.keep();
    return stored;
}

}  // namespace irvo::projects
