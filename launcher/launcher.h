#pragma once

#include <filesystem>

namespace irvo {
class Application;
}

namespace irvo::launcher {

// Points the TLS variables at the certificate bundle and defaults IRVO_LOCAL_PACK to "general".
void prepare_environment();

// The folder that holds the running program (symbolic links resolved).
std::filesystem::path base_folder();

// IRVO_PORT as a decimal whole number, 8001 when unset. Throws std::invalid_argument otherwise.
int serving_port();

// Runs the application's start-up steps, then serves it on 127.0.0.1 until the process ends.
// Returns the process exit status.
int serve(const Application& app, int port);

}  // namespace irvo::launcher
