/*
 * Turns a JSON list of attachments into AttachmentData records and hands them to the overload that
 * extracts their text. A list that is no array still reaches that overload, as an empty vector.
 */
#include <string>
#include <utility>
#include <vector>

#include "tarvel/projects/uncalled/uncalled.h"

#include "tarvel/projects/projects.h"
#include "common/data_url/data_url.h"

namespace irvo::projects {

std::string extract_text_from_attachments(const Json& attachments, std::int64_t max_chars,
                                          std::optional<std::string_view> mode_tag) {
    std::vector<AttachmentData> read;
    if (attachments.is_array()) {
        for (const Json& item : attachments) {
            if (!item.is_object()) continue;
            const auto data_url = item.find("data_url");
            if (data_url == item.end() || !data_url->is_string()) continue;
            DataUrl data = read_data_url(data_url->get_ref<const std::string&>());
            if (data.fault != DataUrlFault::kNone) continue;
            AttachmentData attachment;
            if (const auto name = item.find("name"); name != item.end() && name->is_string()) {
                attachment.name = name->get<std::string>();
            }
            attachment.bytes = std::move(data.bytes);
            // Judged from the decoded bytes, so it must follow the move above; the type the data
            // URL declares is not used.
            attachment.image_type = image_media_type(attachment.bytes);
            read.push_back(std::move(attachment));
        }
    }
    // The vector argument selects the overload for decoded data, so this is no recursion.
    return extract_text_from_attachments(read, max_chars, mode_tag);
}

}  // namespace irvo::projects
