#pragma once

#include <functional>
#include <vector>

namespace irvo {

// The one HTTP application of the process: what the back end assembles while it loads and the
// launcher serves. The start-up steps run, in order, before the first request is answered.
class Application {
public:
    using StartupStep = std::function<void()>;

    void add_startup_step(StartupStep step);

    // Runs every start-up step in registration order. A failure passes to the caller.
    void run_startup() const;

private:
    std::vector<StartupStep> startup_steps_;
};

}  // namespace irvo
