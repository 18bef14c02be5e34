#pragma once

// The launcher's project-file index service and project folder rule, as this area calls them.
// Until the launcher's own service is linked in, project_file_service.cpp stands in for it with
// plain-text extraction only; both files go once services/services.h declares these functions.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backend/storage/storage.h"
#include "common/json/json.h"

namespace irvo {

// A callable that opens one database scope per call (the back end passes storage::db).
using DbFunc = std::function<storage::DbScope()>;

}  // namespace irvo

namespace irvo::services {

// The folder of a project under `root`: <root>/<project id> for the general pack and
// <root>/<pack id>/<project id> for every other pack, since each pack's database numbers its own
// projects. Every place that derives a project's folder from its id goes through this function.
std::filesystem::path project_dir(const std::filesystem::path& root, std::string_view pack_id,
                                  std::int64_t project_id);

// Extracts, hashes and upserts the file under `path` ("/" + filename when absent); answers
// {"id", "project_id", "filename", "path", "file_type", "size_bytes", "chars", "metadata"}.
Json index_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                        const std::string& filename, std::string_view file_bytes,
                        const std::optional<std::string>& path = std::nullopt);

// The project's rows of that user ordered by path: {"id", "path", "filename", "file_type",
// "size_bytes", "chars", "metadata", "created_at", "updated_at"} (no texts).
Json list_project_files(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id);

// The full row {"id", "path", "filename", "file_type", "size_bytes", "sha256", "extracted_text",
// "metadata", "created_at", "updated_at"} of the project and user, or null.
Json get_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                      std::int64_t file_id);

// Deletes the row; true when one was deleted. Files on disk stay.
bool delete_project_file(const DbFunc& db_func, std::int64_t project_id, std::int64_t user_id,
                         std::int64_t file_id);

}  // namespace irvo::services
