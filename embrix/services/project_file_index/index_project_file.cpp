/*
 * Joins extraction to storage. The extraction is an argument, so it has finished before
 * store_project_file starts and can open a scope through db_func.
 */
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

Json index_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        std::string_view file_bytes, const std::optional<std::string>& path,
                        const Json& extra_metadata) {
    return store_project_file(db_func, user_id, project_id, filename,
                              extract_project_file(filename, file_bytes, extra_metadata), path);
}

}  // namespace irvo::services
