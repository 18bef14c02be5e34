// Stands in for the launcher's project-file index service (see project_file_service.h): every
// file is read as UTF-8 text. Goes when the launcher's service is linked in.

#include "backend/projects/project_file_service.h"

#include "common/sha256/sha256.h"
#include "common/text/text.h"

namespace irvo::services {
namespace {

// Gives the lower-cased ending with its dot: "Report.PDF" gives ".pdf" and "a.tar.gz" gives ".gz".
// A name without a dot, with its only dot in front (".env") or with a dot at the end gives "".
std::string extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
    return to_lower(name.substr(dot));
}

// Null is tested first because its text form is empty, and the empty string does not parse as
// JSON.
Json parse_metadata(const pqxx::field& field) {
    return field.is_null() ? Json(nullptr) : Json::parse(field.c_str());
}

}  // namespace

std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id,
                                  std::int64_t project_id) {
    const std::string id = std::to_string(project_id);
    // With root /data and project 7, "general" gives /data/7 and a pack "demo" gives /data/demo/7.
    return pack_id == "general" ? root / id : root / std::string(pack_id) / id;
}

// Cleans the text, then writes one row keyed by project and path, so indexing the same path again
// refreshes that row and keeps its id. The answer is built from the local values and the returned
// id; it leaves out the extracted text and the hash.
Json index_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, std::string_view file_bytes,
                        const std::optional<std::string>& path) {
    // Only an absent path takes the default; an empty string that is passed in is kept as it is.
    const std::string stored_path = path.value_or("/" + filename);
    const std::string extension = extension_of(filename);
    std::string text;
    // Drops control bytes except newline and tab. NUL must go because a PostgreSQL text column
    // cannot hold it, and "a\r\nb" becomes "a\nb". The unsigned cast keeps the bytes of multi-byte
    // characters, which are negative where char is signed.
    for (const char c : decode_utf8_replace(file_bytes)) {
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') text.push_back(c);
    }
    // `chars` counts code points of the cleaned text, while size_bytes and the hash cover the
    // bytes as received: "é\r\n" has 4 bytes but 2 chars.
    Json metadata = {{"filename", filename},
                     {"extension", extension},
                     {"extracted_at", iso_local_now()},
                     {"type", "text"},
                     {"chars", cp_length(text)}};
    storage::DbScope scope = db_func();
    // RETURNING yields the id for an insert and for an update alike, so rows[0] exists in both
    // cases. user_id is not in the update list, so a refreshed row keeps its first one.
    const pqxx::result rows = scope.exec(
        "INSERT INTO project_file_index (project_id, user_id, path, filename, file_type, size_bytes, sha256, "
        "extracted_text, metadata) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb) "
        "ON CONFLICT (project_id, path) DO UPDATE SET filename = EXCLUDED.filename, file_type = EXCLUDED.file_type, "
        "size_bytes = EXCLUDED.size_bytes, sha256 = EXCLUDED.sha256, extracted_text = EXCLUDED.extracted_text, "
        "metadata = EXCLUDED.metadata, updated_at = NOW() RETURNING id",
        project_id, user_id, stored_path, filename, extension.empty() ? "" : extension.substr(1),
        static_cast<std::int64_t>(file_bytes.size()), sha256_hex(file_bytes), text, metadata.dump());
    scope.commit();
    // Reading the id after the commit works because a pqxx::result holds its own data.
    return {{"id", rows[0][0].as<std::int64_t>()},
            {"project_id", project_id},
            {"filename", filename},
            {"path", stored_path},
            {"file_type", extension.empty() ? "" : extension.substr(1)},
            {"size_bytes", file_bytes.size()},
            {"chars", cp_length(text)},
            {"metadata", metadata}};
}

Json list_project_files(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id) {
    storage::DbScope scope = db_func();
    // The database counts the characters, so a listing does not transfer the texts themselves.
    const pqxx::result rows = scope.exec(
        "SELECT id, path, filename, file_type, size_bytes, length(extracted_text) AS chars, metadata, created_at, "
        "updated_at FROM project_file_index WHERE project_id = $1 AND user_id = $2 ORDER BY path",
        project_id, user_id);
    Json files = Json::array();
    for (const auto& row : rows) {
        files.push_back({{"id", row["id"].as<std::int64_t>()},
                         {"path", row["path"].c_str()},
                         {"filename", row["filename"].c_str()},
                         {"file_type", row["file_type"].c_str()},
                         {"size_bytes", row["size_bytes"].as<std::int64_t>()},
                         {"chars", row["chars"].as<std::int64_t>()},
                         {"metadata", parse_metadata(row["metadata"])},
                         {"created_at", storage::iso_timestamp(row["created_at"]).value_or("")},
                         {"updated_at", storage::iso_timestamp(row["updated_at"]).value_or("")}});
    }
    return files;
}

Json get_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                      std::int64_t file_id) {
    storage::DbScope scope = db_func();
    const pqxx::result rows = scope.exec(
        "SELECT id, path, filename, file_type, size_bytes, sha256, extracted_text, metadata, created_at, updated_at "
        "FROM project_file_index WHERE id = $1 AND project_id = $2 AND user_id = $3",
        file_id, project_id, user_id);
    // Id, project and user must all match, so a file of another user gives the same null as an
    // unknown id.
    if (rows.empty()) return nullptr;
    const auto row = rows[0];
    return {{"id", row["id"].as<std::int64_t>()},
            {"path", row["path"].c_str()},
            {"filename", row["filename"].c_str()},
            {"file_type", row["file_type"].c_str()},
            {"size_bytes", row["size_bytes"].as<std::int64_t>()},
            {"sha256", row["sha256"].c_str()},
            {"extracted_text", row["extracted_text"].c_str()},
            {"metadata", parse_metadata(row["metadata"])},
            {"created_at", storage::iso_timestamp(row["created_at"]).value_or("")},
            {"updated_at", storage::iso_timestamp(row["updated_at"]).value_or("")}};
}

bool delete_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                         std::int64_t file_id) {
    storage::DbScope scope = db_func();
    // RETURNING makes each deleted row show up in the result; an empty result means that nothing
    // matched, and the commit then changes nothing.
    const pqxx::result rows = scope.exec(
        "DELETE FROM project_file_index WHERE id = $1 AND project_id = $2 AND user_id = $3 RETURNING id", file_id,
        project_id, user_id);
    scope.commit();
    return !rows.empty();
}

}  // namespace irvo::services
