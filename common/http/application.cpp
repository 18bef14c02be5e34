/*
 * Collects callbacks and routing entries while the program is assembled and replays the callbacks
 * later. Start-up and serving steps run front to back and shutdown steps back to front. Nothing
 * here catches an exception, so a step that throws ends its loop and the steps after it do not
 * run.
 */
#include "common/http/application.h"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace irvo {

void Application::add_startup_step(StartupStep step) {
    startup_steps_.push_back(std::move(step));
}

void Application::add_serving_step(ServingStep step) {
    serving_steps_.push_back(std::move(step));
}

void Application::run_startup() const {
    for (const auto& step : startup_steps_) {
        step();
    }
}

void Application::run_serving(int port) const {
    for (const auto& step : serving_steps_) {
        step(port);
    }
}

void Application::add_shutdown_step(StartupStep step) {
    shutdown_steps_.push_back(std::move(step));
}

void Application::run_shutdown() const {
    // Reverse order lets a thread registered last stop before whatever was registered ahead of it
    // and may still be in use.
    for (auto step = shutdown_steps_.rbegin(); step != shutdown_steps_.rend(); ++step) {
        (*step)();
    }
}

void Application::add_route(std::string method, std::string path, std::vector<Param> params, Handler handler,
                            int status) {
    router_.add(Route{std::move(method), PathTemplate(path), std::move(params), std::move(handler), status});
}

void Application::add_websocket(std::string path, WebSocketHandler handler) {
    router_.add(WebSocketRoute{PathTemplate(path), std::move(handler)});
}

void Application::add_mount(std::string prefix, std::filesystem::path folder, std::string name, MountOptions options) {
    std::error_code error;
    // With the error_code overload, a folder that cannot be examined counts as absent and gets the
    // same runtime_error rather than a filesystem_error.
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::runtime_error("Directory '" + folder.string() + "' does not exist");
    }
    router_.add(Mount{std::move(prefix), std::move(folder), std::move(name), options});
}

}  // namespace irvo
