/*
 * Takes the port from the environment or falls back to the default, throwing with the offending
 * text quoted.
 */
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/text/text.h"
#include "launcher/launcher.h"

namespace irvo::launcher {

int serving_port() {
    const char* raw = std::getenv("IRVO_PORT");
    // Only an unset variable gets the default; a set but empty one reaches the parser as empty
    // text.
    const std::string text = raw == nullptr ? "8001" : raw;
    const std::optional<std::int64_t> port = try_parse_int(text);
    if (!port) {
        throw std::invalid_argument("IRVO_PORT is not a decimal whole number: " + py_repr_text(text));
    }
    // Checked at 64 bits, before the narrowing cast: 65536 throws, 0 passes.
    if (*port < 0 || *port > 65535) {
        throw std::invalid_argument("IRVO_PORT is out of range: " + py_repr_text(text));
    }
    return static_cast<int>(*port);
}

}  // namespace irvo::launcher
