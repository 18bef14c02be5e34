/*
 * Checks that a request body's attachments form a list of objects and returns them by reference.
 */
#include "tarvel/storage/storage.h"
#include "common/http/http_error.h"

namespace irvo::storage {

const Json& message_attachments(const Json& body) {
    // Static so that the reference outlives the call; a non-empty result points into `body`
    // instead.
    static const Json kNone = Json::array();
    if (json_is_empty(body, "attachments")) return kNone;
    const Json& attachments = body.at("attachments");
    if (!attachments.is_array()) {
        throw HttpError(400, "attachments must be a list");
    }
    for (const Json& item : attachments) {
        if (!item.is_object()) {
            throw HttpError(400, "each attachment must be an object with name and data_url");
        }
    }
    return attachments;
}

}  // namespace irvo::storage
