#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/projects/item_name.h"
#include "tarvel/projects/projects.h"
#include "common/data_url/data_url.h"
#include "common/http/http_error.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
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

// The media type named by a data URL header "data:<type>;base64", lower case. Any other header,
// and a type that is not one well-formed "type/subtype" (letters, digits and !#$&^_.+- only, as
// media type names are made), gives "application/octet-stream": the type is stored and answered
// to clients, so line breaks, quotes, blanks or path parts in it are not kept.
std::string media_type(std::string_view header) {
    static const Regex kDataHeader("^data:([^;]+);base64$", Regex::kIgnoreCase);
    static const Regex kTypeName(R"([a-z0-9][a-z0-9!#$&^_.+-]{0,126}/[a-z0-9][a-z0-9!#$&^_.+-]{0,126})");
    if (const std::optional<Match> match = kDataHeader.match(trim(header))) {
        std::string type = to_lower(trim(match->str(1)));
        if (kTypeName.is_full_match(type)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

AttachmentData attachment_data(const Json& item, std::size_t position) {
    AttachmentData data;
    try {
        data.name = item_name(item, "");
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
    data.media_type = media_type(read.header);
    data.bytes = std::move(read.bytes);
    data.image_type = image_media_type(data.bytes);
    return data;
}

std::vector<AttachmentData> read_attachment_data(const Json& attachments) {
    std::vector<AttachmentData> read;
    read.reserve(attachments.size());
    std::size_t position = 0;
    for (const Json& item : attachments) {
        read.push_back(attachment_data(item, ++position));
    }
    return read;
}

}  // namespace irvo::projects
