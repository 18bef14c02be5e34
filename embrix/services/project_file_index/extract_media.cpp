/*
 * Leaves the file unread: the text stays empty, and the record holds the type, zero characters and
 * a note.
 */
#include "embrix/services/project_file_index/extractors.h"

namespace irvo::services {

RawText extract_media(const std::filesystem::path&, std::string_view, const FileTextOptions&) {
    RawText media;
    media.meta["type"] = "media";
    media.meta["chars"] = 0;
    media.meta["note"] = kMediaNote;
    return media;
}

}  // namespace irvo::services
