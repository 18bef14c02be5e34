/*
 * Stores one text under a top-level key of the memory document, and reads such a text back from a
 * loaded document.
 */
#include <stdexcept>

#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"
#include "common/text/iso_time.h"

namespace irvo::wsmemory {

void store_workspace_text(std::int64_t workspace_id, const std::string& key, const std::string& text) {
    storage::DbScope scope = storage::db();
    // Key "notes" is written together with "notes_updated" in one merge, so the text and its time
    // cannot part.
    store_memory_keys(scope, workspace_id, Json{{key, text}, {key + "_updated", iso_local_now()}});
    scope.commit();
}

std::string document_text(const Json& document, const std::string& key) {
    // Absent or empty counts as no text; only a non-empty value of another type throws.
    if (json_is_empty(document, key)) return "";
    const Json& value = document.at(key);
    if (!value.is_string()) throw std::runtime_error("the stored " + key + " is not text");
    return value.get<std::string>();
}

}  // namespace irvo::wsmemory
