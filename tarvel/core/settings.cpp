/*
 * Holds the one Settings object of the process; install_settings has to run before settings() is
 * read.
 */
#include "tarvel/core/core.h"
#include "common/installed_value.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::core {
namespace {

InstalledValue<Settings>& installed() {
    static InstalledValue<Settings> settings;
    return settings;
}

}  // namespace

void install_settings(Settings resolved) {
    // Has to come first: the next line moves from resolved, whose fields cannot be relied on
    // afterwards.
    services::install_project_folders({resolved.PROJECTS_ROOT, resolved.ACTIVE_PACK_ID});
    installed().install(std::move(resolved));
}

const Settings& settings() {
    return installed().get("the back end's settings are read before the back end has loaded");
}

}  // namespace irvo::core
