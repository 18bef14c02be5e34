#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "tarvel/projects/item_name.h"
#include "tarvel/projects/projects.h"
#include "common/base64/base64.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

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
    const auto url = item.find("data_url");
    if (url == item.end() || !url->is_string()) {
        refuse_attachment(item, position, "it has no data_url text");
    }
    const std::string_view text = url->get_ref<const std::string&>();
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        refuse_attachment(item, position, "its data_url has no \",\" before the data");
    }
    const std::string_view payload = text.substr(comma + 1);
    std::optional<std::string> bytes = base64_decode_lenient(payload);
    // Nothing decoded from a payload that is not blank: its characters were none of Base64's.
    if (!bytes || (bytes->empty() && !trim(payload).empty())) {
        refuse_attachment(item, position, "its data is not Base64");
    }
    return AttachmentData{text.substr(0, comma), std::move(*bytes)};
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
