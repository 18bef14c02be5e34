#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"

namespace irvo::knowledge {

std::filesystem::path write_text_copy(UserId user_id, ProjectId project_id, const std::string& filename,
                                      std::string_view text) {
    return write_project_copy(project_copy_folder(user_id, project_id) / "extracted" / fit_file_name(filename + ".txt"),
                              text);
}

std::filesystem::path write_text_copy(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                      const std::string& filename, std::string_view text) {
    return write_project_copy(
        project_copy_folder(scope, user_id, project_id) / "extracted" / fit_file_name(filename + ".txt"), text);
}

}  // namespace irvo::knowledge
