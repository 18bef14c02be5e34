/*
 * Stores a file's extracted text as a copy in its project's folder. Both overloads build the same
 * path and differ in whether the folder is looked up through the caller's scope.
 */
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"

namespace irvo::knowledge {
namespace {

// Where the text copy of `filename` lies in a project's copy folder.
std::filesystem::path text_copy_path(const std::filesystem::path& copy_folder, const std::string& filename) {
    // The suffix is added to the full name, so a.pdf and a.docx get separate copies, and before
    // fitting, so it counts towards the name's length.
    return copy_folder / "extracted" / fit_file_name(filename + ".txt");
}

}  // namespace

std::filesystem::path write_text_copy(UserId user_id, ProjectId project_id, const std::string& filename,
                                      std::string_view text) {
    return write_project_copy(text_copy_path(project_copy_folder(user_id, project_id), filename), text);
}

std::filesystem::path write_text_copy(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                      const std::string& filename, std::string_view text) {
    return write_project_copy(text_copy_path(project_copy_folder(scope, user_id, project_id), filename), text);
}

}  // namespace irvo::knowledge
