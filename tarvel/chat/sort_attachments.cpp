#include <string>
#include <utility>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/projects/projects.h"
#include "common/text/text.h"

namespace irvo::chat {

SortedAttachments sort_attachments(Json attachments) {
    SortedAttachments sorted;
    sorted.raw = std::move(attachments);
    if (!sorted.raw.is_array()) return sorted;
    for (const Json& item : sorted.raw) {
        const Json name = json_value_or(item, "name", "");
        if (!item.contains("data_url") || !item["data_url"].is_string()) continue;
        const bool image = projects::is_image_attachment(item["data_url"].get<std::string>(), to_lower(py_str(name)));
        (image ? sorted.images : sorted.texts).push_back(item);
    }
    return sorted;
}

}  // namespace irvo::chat
