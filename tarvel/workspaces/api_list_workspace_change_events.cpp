/*
 * Answers the newest change events of one workspace to a caller whose bearer token equals the
 * local user's API key. The checks run from the header's form to the user, the key and the
 * workspace, and each one throws, so the events are read only after all have passed. The rows then
 * become JSON objects, newest first.
 */
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/db/db_scope.h"
#include "common/db/iso_timestamp.h"
#include "common/http/http_error.h"
#include "common/sha256/sha256.h"
#include "common/text/white_space.h"

namespace irvo::workspaces {
namespace {

// The newest change events a listing answers.
constexpr int kListedChangeEvents = 50;

}  // namespace

Json api_list_workspace_change_events(std::int64_t workspace_id, const std::string& authorization) {
    if (!authorization.starts_with("Bearer ")) throw HttpError(401, "Missing bearer token");
    // The prefix check puts the first space at index 6, so the token starts at 7. Trimming turns
    // "Bearer   " into an empty token, refused below.
    const std::string token = trim(std::string_view(authorization).substr(authorization.find(' ') + 1));
    if (token.empty()) throw HttpError(401, "Invalid bearer token");

    const UserId user_id = storage::ensure_local_user_id();
    if (user_id.value() <= 0) throw HttpError(401, "Unauthorized");
    const std::optional<storage::LocalSettings> settings = storage::get_local_settings(user_id);
    // Missing settings and a missing key both become an empty text, which the next line refuses,
    // so without a stored key no token is accepted.
    const std::string key = settings && settings->local_api_key ? *settings->local_api_key : "";
    if (key.empty() || !secrets_equal(token, key)) throw HttpError(401, "Invalid bearer token");

    if (!find_workspace(user_id, WorkspaceId{workspace_id})) throw HttpError(404, "Workspace not found");
    storage::DbScope scope = storage::db();
    // Ids in descending order put the newest first. Only the constant limit is joined into the SQL
    // text; both ids are bound as parameters.
    const pqxx::result rows = scope.exec(
        "SELECT id, workspace_id, user_id, summary, patch_unified, affected_paths::text AS affected_paths, created_at "
        "FROM workspace_change_events WHERE workspace_id = $1 AND user_id = $2 ORDER BY id DESC LIMIT " +
            std::to_string(kListedChangeEvents),
        workspace_id, user_id);
    Json events = Json::array();
    for (const auto& row : rows) {
        const std::optional<std::string> created_at = iso_timestamp(row["created_at"]);
        // The paths are selected as text and parsed here, so the answer holds a JSON value and not
        // a quoted string. An absent creation time becomes null.
        events.push_back(Json{{"id", row["id"].as<std::int64_t>()},
                              {"workspace_id", row["workspace_id"].as<std::int64_t>()},
                              {"user_id", row["user_id"].as<std::int64_t>()},
                              {"summary", row["summary"].as<std::string>()},
                              {"patch_unified", row["patch_unified"].as<std::string>()},
                              {"affected_paths", parse_json(row["affected_paths"].as<std::string>())},
                              {"created_at", created_at ? Json(*created_at) : Json()}});
    }
    return Json{{"ok", true}, {"events", std::move(events)}};
}

}  // namespace irvo::workspaces
