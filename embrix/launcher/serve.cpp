/*
 * Serves the application on the loopback interface, out of other machines' reach.
 */
#include "common/http/server.h"
#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

int serve(const Application& app, int port) {
    return serve_application(app, "127.0.0.1", port);
}

}  // namespace irvo::launcher
