/*
 * Indexes a file in one call: hashes the bytes, extracts the text through a temporary copy, merges
 * the caller's metadata and upserts the row. The database scope is opened after the extraction, so
 * a slow reader does not hold it. The record answered is built from the values just stored plus
 * the row's id.
 */
#include "common/files/files.h"
#include "common/text/text.h"
#include "embrix/services/services.h"

namespace irvo::services {

Json index_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, std::string_view file_bytes,
                        const std::optional<std::string>& path, const Json& extra_metadata) {
    // An absent path puts the file at the root: "notes.md" becomes "/notes.md". A path that is
    // given is used unchanged, even when empty.
    const std::string stored_path = path ? *path : "/" + filename;
    const std::string extension = file_extension(filename);
    const std::string file_type = extension.empty() ? "" : extension.substr(1);
    const std::string sha256 = compute_sha256(file_bytes);

    std::pair<std::string, Json> extracted;
    {
        // The extractors see a file with the upload's extension; it goes when extraction ends.
        const SuffixedTempFile copy(file_bytes, extension, "irvo-index-");
        // A reader's failure arrives here as empty text with an "error" key, and the row is still
        // written. Indexing an existing path again can thus replace its earlier text with nothing.
        extracted = extract_text_from_file(copy.path(), file_bytes);
    }
    // These names refer into the pair, so the keys merged below are the ones stored and answered.
    auto& [text, metadata] = extracted;
    if (extra_metadata.is_object()) {
        for (const auto& [key, value] : extra_metadata.items()) {
            metadata[key] = value;
        }
    }

    DbScope scope = db_func();
    // Project and path identify the row; a second upload to the same path updates it and gets the
    // same id back.
    const pqxx::result rows = scope.exec(
        "INSERT INTO project_file_index "
        "(project_id, user_id, path, filename, file_type, size_bytes, sha256, extracted_text, metadata) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) "
        "ON CONFLICT (project_id, path) DO UPDATE SET filename = EXCLUDED.filename, "
        "file_type = EXCLUDED.file_type, size_bytes = EXCLUDED.size_bytes, sha256 = EXCLUDED.sha256, "
        "extracted_text = EXCLUDED.extracted_text, metadata = EXCLUDED.metadata, updated_at = NOW() "
        "RETURNING id",
        project_id, user_id, stored_path, filename, file_type, static_cast<std::int64_t>(file_bytes.size()), sha256,
        text, dumps_compact(metadata));
    scope.commit();

    Json record = Json::object();
    record["id"] = rows[0][0].as<std::int64_t>();
    record["project_id"] = project_id;
    record["filename"] = filename;
    record["path"] = stored_path;
    record["file_type"] = file_type;
    record["size_bytes"] = file_bytes.size();
    record["chars"] = cp_length(text);
    record["metadata"] = metadata;
    return record;
}

}  // namespace irvo::services
