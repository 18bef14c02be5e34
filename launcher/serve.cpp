#include <unistd.h>

#include "common/http/application.h"
#include "launcher/launcher.h"

namespace irvo::launcher {

int serve(const Application& app, int /*port*/) {
    app.run_startup();
    // The HTTP server takes over here; until it does, the process keeps running idle.
    for (;;) {
        ::pause();
    }
}

}  // namespace irvo::launcher
