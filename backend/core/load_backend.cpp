/*
 * Installs the settings, then assembles the single application; static initialisation makes
 * concurrent first callers wait for it.
 */
#include "backend/core/core.h"

namespace irvo::core {
namespace {

Application& load() {
    install_settings(resolve_settings(library_folder()));
    static Application app;
    assemble_application(app, default_frontend_folders());
    return app;
}

}  // namespace

Application& load_backend() {
    static Application& app = load();
    return app;
}

}  // namespace irvo::core
