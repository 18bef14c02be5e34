#include <optional>
#include <string>

#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/files/files.h"
#include "common/http/http_error.h"

namespace irvo::projects {
namespace {

// How many numbered names are tried before the upload is refused.
constexpr int kMaxNumberedNames = 1000;

// The upload name recorded for the row at "/<name>"; nothing when the path is free. Rows stored
// before the name was recorded count as uploaded under their stored name.
std::optional<std::string> recorded_upload_name(std::int64_t project_id, std::int64_t user_id, const std::string& name) {
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec(
        "SELECT COALESCE(metadata ->> $4::text, filename) FROM project_file_index "
        "WHERE project_id = $1 AND user_id = $2 AND path = $3",
        project_id, user_id, "/" + name, std::string(UPLOAD_NAME_KEY));
    if (rows.empty()) return std::nullopt;
    return rows[0][0].is_null() ? std::string() : rows[0][0].as<std::string>();
}

}  // namespace

std::string upload_file_name(std::int64_t project_id, std::int64_t user_id, const std::string& sent_name) {
    const std::string name = safe_filename(sent_name);
    const std::string sent = upload_base_name(sent_name);
    const std::optional<std::string> holder = recorded_upload_name(project_id, user_id, name);
    if (!holder || *holder == sent) return name;

    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    for (int n = 2; n <= kMaxNumberedNames; ++n) {
        const std::string numbered = stem + "_" + std::to_string(n) + extension;
        const std::optional<std::string> taken = recorded_upload_name(project_id, user_id, numbered);
        if (!taken || *taken == sent) return numbered;
    }
    throw HttpError(409, "No free name for the upload " + name);
}

}  // namespace irvo::projects
