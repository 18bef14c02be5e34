/*
 * Sets up the process, then loads the back end library from the executable's folder, obtains the
 * application from its entry point and serves it. Protection, environment and signal blocking come
 * before the load, so that whatever the back end starts inherits them.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "common/http/application.h"
#include "common/log.h"
#include "common/tarvel_entry.h"
#include "embrix/launcher/launcher.h"

namespace {

int fail(const std::string& report) {
    irvo::log_error_line(report);
    return 1;
}

}  // namespace

int main() {
    // Writing to a closed connection then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        irvo::launcher::keep_out_of_core_dumps();
        irvo::launcher::prepare_environment();
        irvo::launcher::block_stop_signals();
        const std::filesystem::path library = irvo::launcher::base_folder() / irvo::kTarvelLibraryName;
        // RTLD_NOW makes an unresolved function fail here, where it is reported, not at its first
        // call.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            return fail(std::string("Cannot load the back end: ") + dlerror());
        }
        auto load = reinterpret_cast<tarvel_load_fn>(dlsym(handle, irvo::kTarvelLoadSymbol));
        if (load == nullptr) {
            return fail(std::string("Back end has no entry point: ") + dlerror());
        }
        irvo::Application* app = load();
        if (app == nullptr) {
            return 1;
        }
        // The back end's threads end on every way out, before exit frees what they read.
        struct Shutdown {
            const irvo::Application& app;
            ~Shutdown() { app.run_shutdown(); }
        } shutdown{*app};
        irvo::launcher::stop_on_signal(*app);
        // An invalid port throws; unwinding runs the shutdown guard before the handler below
        // reports it.
        const int port = irvo::launcher::serving_port();
        return irvo::launcher::serve(*app, port);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
