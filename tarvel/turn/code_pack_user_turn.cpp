#include <stdexcept>

#include "tarvel/turn/code_pack_prompt.h"
#include "common/log.h"

namespace irvo::turn {

Json code_pack_user_turn(const std::string& message_text, const Json& image_attachments) {
    if (!json_truthy(image_attachments)) return Json{{"role", "user"}, {"content", message_text}};

    Json content_blocks = Json::array();
    for (const Json& attachment : image_attachments) {
        const std::string data_url = json_text(attachment, "data_url");
        if (!data_url.starts_with("data:image/")) continue;
        const std::size_t comma = data_url.find(',');
        if (comma == std::string::npos) {
            throw std::invalid_argument("an image data URL holds no comma before its data");
        }
        const std::string header = data_url.substr(0, comma);
        const std::string before_parameters = header.substr(0, header.find(';'));
        const std::size_t colon = before_parameters.find(':');
        const std::string media_type =
            before_parameters.substr(colon + 1, before_parameters.find(':', colon + 1) - colon - 1);
        content_blocks.push_back(Json{
            {"type", "image"},
            {"source", Json{{"type", "base64"}, {"media_type", media_type}, {"data", data_url.substr(comma + 1)}}}});
    }
    content_blocks.push_back(Json{{"type", "text"}, {"text", message_text}});
    log_line("[CODE PACK] Added " + std::to_string(image_attachments.size()) + " image(s) to user message");
    return Json{{"role", "user"}, {"content", content_blocks}};
}

}  // namespace irvo::turn
