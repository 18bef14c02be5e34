#pragma once

#include <cstdint>

#include "common/json/json.h"

namespace irvo::projects {

// The largest request body that may carry chat attachments as data URLs (the whole body is held
// in memory while it is read). The application's JSON body limit is set to this value; a larger
// body is refused with 413 before any handler runs.
inline constexpr std::uint64_t ATTACHMENT_BODY_LIMIT_BYTES = 100ULL * 1024 * 1024;

// Saves the attachments of one stored message, sent as data URLs, under
// UPLOADS_DIR/conversations/<conversation_id>/<message_id>/ and answers one record per saved file,
// in input order: {"name", "mime", "url", "size_bytes"}, `url` being
// "/uploads/conversations/<conversation_id>/<message_id>/<name>".
//
// `raw_attachments` is a list of {"name", "data_url"} objects; anything else, or an empty list,
// answers [] and creates nothing. Otherwise the message folder is created first (with its
// parents), each folder relative to its parent and never through a symbolic link. Per item: the
// name is made safe ("attachment" when absent or empty); an item whose data_url is not text
// holding "," or whose payload is not Base64 is skipped; the MIME type comes from a
// "data:<type>;base64" header when it is one well-formed "type/subtype", else it is
// "application/octet-stream".
//
// A file that is already there is never replaced: the item is written under the first free name
// "<stem>_1<ext>", "<stem>_2<ext>", ... (each file is created exclusively), and the record names
// the file actually written. Finding free names costs time linear in the number of items.
//
// Throws when the folder cannot be created (a symbolic link in its path included), a file cannot
// be written, an item is not an object or its name is neither text nor empty; the files this call
// wrote are removed first, so a failed call leaves no file behind. Prints nothing.
Json persist_message_attachments_to_disk(std::int64_t conversation_id, std::int64_t message_id,
                                         const Json& raw_attachments);

}  // namespace irvo::projects
