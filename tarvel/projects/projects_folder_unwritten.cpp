/*
 * Logs the cause of a failed write under the projects folder and returns, without throwing it, the
 * HttpError that tells the client the `outcome`.
 */
#include "tarvel/projects/project_store.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/utf8_decode.h"

namespace irvo::projects {

HttpError projects_folder_unwritten(std::string_view outcome, const std::exception& failure) {
    log_line("[PROJECTS] The projects folder could not be written: " + decode_utf8_replace(failure.what()));
    return unwritten_answer("The projects folder", failure, outcome);
}

}  // namespace irvo::projects
