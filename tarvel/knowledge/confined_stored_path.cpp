/*
 * Answers the resolved form of a stored path when it lies in the projects or uploads folder, and
 * otherwise logs it and answers nothing.
 */
#include <exception>

#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "common/files/files.h"
#include "common/log.h"

namespace irvo::knowledge {

std::optional<std::filesystem::path> confined_stored_path(std::string_view stored_path) {
    const core::Settings& settings = core::settings();
    try {
        // Both sides are resolved before they are compared, so links and ".." count by where they
        // lead.
        const std::filesystem::path real = resolve_path(std::filesystem::path(stored_path));
        for (const std::filesystem::path& folder : {settings.PROJECTS_ROOT, settings.UPLOADS_DIR}) {
            // A folder that is not configured is passed over.
            if (!folder.empty() && path_is_within(real, resolve_path(folder))) {
                return real;
            }
        }
    } catch (const std::exception&) {
        // a link loop or a folder that may not be searched: not inside either folder
    }
    log_line("[PROJECT FILES] skipped a stored path outside the project and upload folders: " +
             std::string(stored_path));
    return std::nullopt;
}

}  // namespace irvo::knowledge
