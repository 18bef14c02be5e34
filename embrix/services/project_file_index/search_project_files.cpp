/*
 * Searches a project's indexed texts by substring within their previews, or returns the first rows
 * by path when an embedding is available. The vector's values are not compared with anything; its
 * presence only turns the filter off.
 */
#include "common/db/db_scope.h"
#include "common/text/case_mapping.h"
#include "embrix/services/project_file_index/project_file_rows.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

Json search_project_files(const DbFunc& db_func, const EmbedFunc& embed_func, UserId user_id, ProjectId project_id,
                          const std::string& query, std::int64_t top_k) {
    std::optional<std::vector<double>> vector;
    if (embed_func) {
        vector = embed_func(query);
    }
    // Declared outside the block so that the rows outlive the scope, which closes before the
    // filtering. The embedding call likewise runs before it opens.
    pqxx::result rows;
    {
        DbScope scope = db_func();
        // A fixed order, so that which rows come back does not depend on the database's plan.
        rows =
            scope.exec("SELECT id, filename, file_type, left(extracted_text, " + std::to_string(kSearchPreviewChars) +
                           ") AS preview, length(extracted_text) AS chars "
                           "FROM project_file_index WHERE project_id = $1 AND user_id = $2 "
                           "AND extracted_text IS NOT NULL AND extracted_text <> '' ORDER BY path",
                       project_id, user_id);
    }
    const std::string needle = to_lower(query);
    Json items = Json::array();
    for (const pqxx::row& row : rows) {
        // Tested before adding, so a top_k of zero or less gives an empty array.
        if (static_cast<std::int64_t>(items.size()) >= top_k) {
            break;
        }
        // An empty query is found in every preview; a word first occurring at character 2500 is
        // missed.
        if (!vector && to_lower(row["preview"].as<std::string>()).find(needle) == std::string::npos) {
            continue;
        }
        items.push_back(project_file_record(row));
    }
    return items;
}

}  // namespace irvo::services
