#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/env/env.h"
#include "common/text/parse_int.h"
#include "common/text/py_repr.h"

namespace irvo {
namespace {

// The highest TCP port.
constexpr std::int64_t kHighestPort = 65535;

}  // namespace

int port_setting(const char* name, const std::string& fallback, int lowest) {
    const std::string text = env_value(name).value_or(fallback);
    const std::optional<std::int64_t> port = try_parse_int(text);
    if (!port) {
        throw std::invalid_argument(std::string(name) + " is not a decimal whole number: " + py_repr_text(text));
    }
    if (*port < lowest || *port > kHighestPort) {
        throw std::invalid_argument(std::string(name) + " is out of range: " + py_repr_text(text));
    }
    return static_cast<int>(*port);
}

}  // namespace irvo
