/*
 * Gets the port to serve on from the IRVO_PORT setting.
 */
#include "common/env/env.h"
#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

int serving_port() {
    return port_setting("IRVO_PORT", "8001", 0);
}

}  // namespace irvo::launcher
