#include "backend/core/core.h"
#include "backend/storage/storage.h"
#include "common/http/application.h"

namespace irvo::core {
namespace {

Application& assemble() {
    install_settings(resolve_settings(library_folder()));

    static Application app;
    // Before the first request: the databases, then the running pack's schema. Unguarded: a
    // failure ends the start-up.
    app.add_startup_step([] {
        storage::ensure_databases_exist();
        storage::init_db();
    });
    return app;
}

}  // namespace

Application& load_backend() {
    static Application& app = assemble();
    return app;
}

}  // namespace irvo::core
