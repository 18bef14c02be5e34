#pragma once

namespace irvo {
class Application;
}

// The one C entry point of libtarvel.so. It loads the back end (configuration, folders, the
// application's routes and background threads) and hands back the application to serve.
// On failure it writes the report to standard error and returns null.
extern "C" {
using tarvel_load_fn = irvo::Application* (*)();
}

namespace irvo {
inline constexpr const char* kTarvelLibraryName = "libtarvel.so";
inline constexpr const char* kTarvelLoadSymbol = "tarvel_load";
}  // namespace irvo
