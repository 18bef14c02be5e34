/*
 * Builds the back end in a fixed order: the settings are installed first because the default
 * front-end folders and the assembly read them, and the briefing thread starts only once every
 * route and step is registered.
 */
#include "tarvel/app/app.h"
#include "tarvel/core/core.h"
#include "tarvel/knowledge/knowledge.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/storage/storage.h"

namespace irvo::app {
namespace {

Application& load() {
    core::install_settings(core::resolve_settings(core::library_folder()));
    static Application app;
    assemble_application(app, default_frontend_folders());
    // The morning-briefing thread runs from load on; the relay starts with the server.
    messaging::start_briefing_thread();
    app.add_shutdown_step([] {
        messaging::stop_briefing_thread();
        messaging::stop_ws_relay();
        knowledge::project_file_ingestion().stop();
        storage::stop_deferred_index_build();
        storage::stop_list_page_readers();
    });
    return app;
}

}  // namespace

Application& load_backend() {
    // The static's initializer runs load() on the first call only, and threads calling meanwhile
    // wait for it.
    static Application& app = load();
    return app;
}

}  // namespace irvo::app
