/*
 * Refuses with 400 an attachment list in which an item is no object; a value that is no array
 * passes untouched.
 */
#include "tarvel/storage/storage.h"
#include "common/http/http_error.h"

namespace irvo::storage {

void check_attachment_items(const Json& attachments) {
    if (!attachments.is_array()) return;
    for (const Json& item : attachments) {
        if (!item.is_object()) {
            throw HttpError(400, "each attachment must be an object with name and data_url");
        }
    }
}

}  // namespace irvo::storage
