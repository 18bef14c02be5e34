#include <string>

#include "tarvel/chat/chat_internal.h"
#include "common/http/http_error.h"
#include "common/text/text.h"

namespace irvo::chat {

SortedAttachments sort_attachments(const Json& payload) {
    SortedAttachments sorted;
    sorted.raw = json_is_empty(payload, "attachments") ? Json::array() : payload["attachments"];
    if (!sorted.raw.is_array()) return sorted;
    for (const Json& item : sorted.raw) {
        if (!item.is_object()) {
            throw HttpError(400, "each attachment must be an object with name and data_url");
        }
        const Json name = json_value_or(item, "name", "");
        if (!item.contains("data_url") || !item["data_url"].is_string()) continue;
        const bool image = is_image_attachment(item["data_url"].get<std::string>(), to_lower(py_str(name)));
        (image ? sorted.images : sorted.texts).push_back(item);
    }
    return sorted;
}

}  // namespace irvo::chat
