/*
 * Splits an attachment list into images and texts in their original order and keeps the whole list
 * in raw; an item without a string data_url joins neither group, and a list that is not an array
 * leaves both empty.
 */
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/projects/projects.h"

namespace irvo::chat {

SortedAttachments sort_attachments(Json attachments) {
    SortedAttachments sorted;
    sorted.raw = std::move(attachments);
    if (!sorted.raw.is_array()) return sorted;
    for (const Json& item : sorted.raw) {
        if (!item.contains("data_url") || !item["data_url"].is_string()) continue;
        (projects::is_image_attachment(item) ? sorted.images : sorted.texts).push_back(item);
    }
    return sorted;
}

}  // namespace irvo::chat
