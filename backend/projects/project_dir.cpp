/*
 * Fills in the root folder and active pack from the settings, so the result depends on the current
 * pack.
 */
#include "backend/core/core.h"
#include "backend/projects/project_file_service.h"
#include "backend/projects/projects.h"

namespace irvo::projects {

std::filesystem::path project_dir(std::int64_t project_id) {
    const core::Settings& settings = core::settings();
    return services::project_dir(settings.PROJECTS_ROOT, settings.ACTIVE_PACK_ID, project_id);
}

}  // namespace irvo::projects
