/*
 * Lists a workspace's indexed files that are not staged, in path order, and renders such a list as
 * text with one line per file.
 */
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"

namespace irvo::wsmemory {

std::vector<IndexedFile> indexed_files(std::int64_t workspace_id) {
    storage::DbScope scope = storage::db();
    const pqxx::result rows = scope.exec(
        "SELECT path, size_bytes FROM workspace_file_index WHERE workspace_id = $1 AND NOT staged ORDER BY path",
        workspace_id);
    std::vector<IndexedFile> files;
    files.reserve(rows.size());
    for (const pqxx::row& row : rows) {
        // A row without a recorded size counts as 0 bytes.
        files.push_back(
            {row["path"].as<std::string>(), row["size_bytes"].is_null() ? 0 : row["size_bytes"].as<std::int64_t>()});
    }
    return files;
}

std::string file_list(const std::vector<IndexedFile>& files) {
    std::string list;
    for (const IndexedFile& file : files) {
        // The newline goes before each entry but the first, so files a and b give "- a (1
        // bytes)\n- b (0 bytes)" with none at the end.
        if (!list.empty()) list += '\n';
        list += "- " + file.path + " (" + std::to_string(file.size_bytes) + " bytes)";
    }
    return list;
}

}  // namespace irvo::wsmemory
