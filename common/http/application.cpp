#include "common/http/application.h"

#include <utility>

namespace irvo {

void Application::add_startup_step(StartupStep step) { startup_steps_.push_back(std::move(step)); }

void Application::run_startup() const {
    for (const auto& step : startup_steps_) {
        step();
    }
}

}  // namespace irvo
