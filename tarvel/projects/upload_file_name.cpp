#include <optional>
#include <string>
#include <vector>

#include "tarvel/projects/project_store.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"
#include "common/http/http_error.h"

namespace irvo::projects {

std::string upload_file_name(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                             const std::string& sent_name, const std::vector<std::string>& held_paths,
                             const std::optional<std::string>& own_held_path) {
    const std::string name = safe_filename(sent_name);
    const std::string sent = sent_name_text(sent_name);
    const bool nameless = is_nameless(sent_name);

    // The paths the upload may take, in the order it takes them: "/<name>", then the numbered
    // names "/<stem>_2<extension>", "/<stem>_3<extension>", ... each cut to a file name's limit.
    std::vector<std::string> names = {name};
    Json paths = Json::array({"/" + name});
    for (int n = 2; n <= kMaxNumberedNames; ++n) {
        names.push_back(numbered_file_name(name, n));
        paths.push_back("/" + names.back());
    }

    // An earlier upload of the very same name is replaced wherever it lies: the one still being
    // written first, else its row (the first in the order above when there are more, as an older
    // version stored some left behind; then the oldest).
    if (!nameless) {
        if (own_held_path && own_held_path->starts_with('/') && is_plain_file_name(own_held_path->substr(1))) {
            return own_held_path->substr(1);
        }
        const pqxx::result own = scope.exec(
            "SELECT r.filename FROM project_file_index r "
            "LEFT JOIN jsonb_array_elements_text($3::jsonb) WITH ORDINALITY AS c(path, n) ON c.path = r.path "
            "WHERE r.project_id = $1 AND r.user_id = $2 AND r.path = '/' || r.filename "
            "AND r.metadata ->> $4::text = $5 "
            "AND NOT (r.path = ANY (ARRAY(SELECT jsonb_array_elements_text($6::jsonb)))) "
            "ORDER BY c.n NULLS LAST, r.id",
            project_id, user_id, dumps_compact(paths), std::string(kUploadNameKey), sent,
            dumps_compact(Json(held_paths)));
        for (const pqxx::row& row : own) {
            const std::string filename = row[0].c_str();
            if (is_plain_file_name(filename)) {
                return filename;
            }
        }
    }

    // Else the first path that no row holds for another upload, in one query. A row holds its
    // path for the name recorded with it; a row stored before names were recorded sits at its
    // safe name and holds it for every upload of a name that cleans to it, as such rows always
    // did. (Rows recorded while bad bytes were kept as U+FFFD match no sent name that holds such
    // bytes now: a new upload of that name is stored beside them rather than over them.)
    // An upload sent without a name of its own is the same as no other: it never replaces a row.
    // The paths held for uploads whose rows are still being written count as rows.
    const pqxx::result rows = scope.exec(
        "SELECT c.n FROM jsonb_array_elements_text($3::jsonb) WITH ORDINALITY AS c(path, n) "
        "WHERE NOT EXISTS (SELECT 1 FROM project_file_index r "
        "  WHERE r.project_id = $1 AND r.user_id = $2 AND r.path = c.path "
        "  AND ($6 OR COALESCE(r.metadata ->> $4::text, CASE WHEN c.n = 1 THEN $5 END) IS DISTINCT FROM $5)) "
        "AND NOT (c.path = ANY (ARRAY(SELECT jsonb_array_elements_text($7::jsonb)))) "
        "ORDER BY c.n LIMIT 1",
        project_id, user_id, dumps_compact(paths), std::string(kUploadNameKey), sent, nameless,
        dumps_compact(Json(held_paths)));
    if (rows.empty()) {
        throw HttpError(409, "No free name for the upload " + name);
    }
    return names.at(rows[0][0].as<std::size_t>() - 1);
}

}  // namespace irvo::projects
