#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/item_name.h"
#include "tarvel/projects/message_attachment_folder.h"
#include "tarvel/projects/projects.h"
#include "tarvel/projects/unique_file_writer.h"
#include "common/files/files.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::projects {
namespace {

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

Json persist_message_attachments_to_disk(ConversationId conversation_id, MessageId message_id,
                                         const Json& raw_attachments) {
    Json stored = Json::array();
    if (!raw_attachments.is_array() || raw_attachments.empty()) {
        return stored;
    }

    // Every item is read before anything is made: an item that cannot be saved leaves no folder
    // and no file.
    struct Item {
        std::string name;
        std::string mime;
        std::string bytes;
    };
    std::vector<Item> items;
    items.reserve(raw_attachments.size());
    std::size_t position = 0;
    for (const Json& item : raw_attachments) {
        ++position;
        if (!item.is_object()) {
            throw std::invalid_argument(std::string("attachment must be an object, not ") + item.type_name());
        }
        AttachmentData data = attachment_data(item, position);  // refuses a name that is not text too
        std::string name = safe_filename(item_name(item, "attachment"));
        items.push_back(Item{std::move(name), media_type(data.header), std::move(data.bytes)});
    }

    const std::string relative = message_attachment_folder(conversation_id, message_id);
    // Each folder below the uploads folder is created and opened relative to its parent without
    // following a link, and the files are created in the folder so opened: a link planted in the
    // uploads folder cannot send them elsewhere.
    UniqueFileWriter files(make_folders_nofollow(core::settings().UPLOADS_DIR, relative));
    for (Item& item : items) {
        const std::string saved = files.write(item.name, item.bytes);
        stored.push_back(Json{
            {"name", saved},
            {"mime", std::move(item.mime)},
            {"url", "/uploads/" + relative + "/" + saved},
            {"size_bytes", item.bytes.size()},
        });
        item.bytes = std::string();  // written: its memory goes back at once
    }
    files.keep();
    return stored;
}

}  // namespace irvo::projects
