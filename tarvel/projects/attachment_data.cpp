#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tarvel/projects/item_name.h"
#include "tarvel/projects/projects.h"
#include "common/data_url/data_url.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"

namespace irvo::projects {
namespace {

// How many characters of an attachment's name a refusal repeats.
constexpr std::size_t kNamedChars = 120;

[[noreturn]] void refuse_attachment(const Json& item, std::size_t position, const std::string& why) {
    std::string name;
    try {
        name = item_name(item, "");
    } catch (const std::exception&) {
        // A name that is not text is named by its place alone.
    }
    std::string named = "Attachment " + std::to_string(position);
    if (!name.empty()) {
        named += " \"" + cp_prefix(one_line(name), kNamedChars) + "\"";
    }
    throw HttpError(422, named + " cannot be read: " + why + ". Nothing of the message was stored.");
}

}  // namespace

AttachmentData attachment_data(const Json& item, std::size_t position) {
    try {
        item_name(item, "");
    } catch (const std::invalid_argument&) {
        refuse_attachment(item, position, "its name is not text");
    }
    const auto url = item.find("data_url");
    if (url == item.end() || !url->is_string()) {
        refuse_attachment(item, position, "it has no data_url text");
    }
    DataUrl read = read_data_url(url->get_ref<const std::string&>());
    switch (read.fault) {
        case DataUrlFault::kNone:
            break;
        case DataUrlFault::kNoComma:
            refuse_attachment(item, position, "its data_url has no \",\" before the data");
        case DataUrlFault::kBadEscape:
            refuse_attachment(item, position, "its data has a \"%\" without two hexadecimal digits after it");
        case DataUrlFault::kNotBase64:
            refuse_attachment(item, position, "its data is not Base64");
    }
    return AttachmentData{read.header, std::move(read.bytes)};
}

void check_attachment_data(const Json& attachments) {
    if (!attachments.is_array()) return;
    std::size_t position = 0;
    for (const Json& item : attachments) {
        ++position;
        if (item.is_object()) attachment_data(item, position);
    }
}

}  // namespace irvo::projects
