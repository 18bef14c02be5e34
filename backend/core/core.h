#pragma once

namespace irvo {
class Application;
}

namespace irvo::core {

// Loads the back end once: start-up configuration, then the application assembly.
Application& load_backend();

}  // namespace irvo::core
